# Makes the texts of the Windows zip, with CRLF line ends:
#   README.txt: the README's sections "Windows", "Outcomes" and "korvel-list: what is on the tape";
#   LICENSE.txt: the licence.
# cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -P windows-texts.cmake
file(READ "${SOURCE_DIR}/README.md" readme)

# The text of the section "## TITLE", up to the next section of that level.
function(readme_section title out)
  string(FIND "${readme}" "\n## ${title}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"${title}\"")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(LENGTH "## ${title}\n" head)
  string(SUBSTRING "${rest}" ${head} -1 body)
  string(FIND "${body}" "\n## " end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  string(STRIP "${body}" body)
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

readme_section("Windows" windows)
string(REPLACE "korvel-VERSION-win64.zip" "korvel-${VERSION}-win64.zip" windows "${windows}")
readme_section("Outcomes" outcomes)
readme_section("korvel-list: what is on the tape" list)

set(text "korvel ${VERSION} for Windows\n\n")
string(APPEND text "korvel turns a WAV recording of a TRS-80 high-speed (1500 baud) cassette into a CAS tape\n")
string(APPEND text "image, the file that emulators load. Drop a recording on korvel.exe (or a shortcut to it)\n")
string(APPEND text "and read the message box it shows.\n\n")
string(APPEND text "Windows\n=======\n\n${windows}\n\n")
string(APPEND text "Outcomes\n========\n\n${outcomes}\n\n")
string(APPEND text "korvel-list: what is on the tape\n================================\n\n${list}\n")

file(READ "${SOURCE_DIR}/LICENSE" license)

foreach(name text license)
  string(REPLACE "\r\n" "\n" ${name} "${${name}}")
  string(REPLACE "\n" "\r\n" ${name} "${${name}}")
endforeach()
file(WRITE "${OUTPUT_DIR}/README.txt" "${text}")
file(WRITE "${OUTPUT_DIR}/LICENSE.txt" "${license}")
