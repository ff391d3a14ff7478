# Makes the texts of the Windows zip, with CRLF line ends:
#   README.txt: the README's parts a Windows user needs: the quick start on Windows, reading the
#     result, "When a tape does not convert" with the sox and ffmpeg commands in their Windows
#     form (sox.exe, ffmpeg.exe), reading debug.wav (without the picture and the Linux plotter,
#     which are not in the zip), korvel-list, the outcomes and the promises. The example
#     recording is named tape.wav, as the user has it, not by its place in the source;
#   LICENSE.txt: the licence.
# cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DVERSION=... -P windows-texts.cmake
file(READ "${SOURCE_DIR}/README.md" readme)

# The text of the section "HASHES TITLE" (HASHES: ## or ###), up to the next heading of that
# level or a higher one.
function(readme_section hashes title out)
  string(FIND "${readme}" "\n${hashes} ${title}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"${hashes} ${title}\"")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(LENGTH "${hashes} ${title}\n" head)
  string(SUBSTRING "${rest}" ${head} -1 body)
  set(end -1)
  set(level "#")
  while(NOT level STREQUAL "${hashes}#")
    string(FIND "${body}" "\n${level} " at)
    if(NOT at EQUAL -1 AND (end EQUAL -1 OR at LESS end))
      set(end ${at})
    endif()
    string(APPEND level "#")
  endwhile()
  if(NOT end EQUAL -1)
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  string(STRIP "${body}" body)
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# A heading of README.txt: the title underlined.
function(heading title out)
  string(LENGTH "${title}" length)
  string(REPEAT "=" ${length} line)
  set(${out} "${title}\n${line}\n\n" PARENT_SCOPE)
endfunction()

set(text "korvel ${VERSION} for Windows\n\n")
string(APPEND text "korvel turns a WAV recording of a TRS-80 high-speed (1500 baud) cassette into a CAS tape\n")
string(APPEND text "image, the file that emulators load. Drop a recording on korvel.exe (or a shortcut to it)\n")
string(APPEND text "and read the message box it shows.\n\n")

foreach(section IN ITEMS "##|Quick start on Windows|Windows" "##|Reading the result|Reading the result"
                         "##|When a tape does not convert|When a tape does not convert"
                         "##|Reading debug.wav|Reading debug.wav"
                         "##|korvel-list: what is on the tape|korvel-list: what is on the tape"
                         "###|Outcomes|Outcomes" "###|What korvel promises|What korvel promises")
  string(REPLACE "|" ";" section "${section}")
  list(GET section 0 hashes)
  list(GET section 1 title)
  list(GET section 2 shown_title)
  readme_section("${hashes}" "${title}" body)
  heading("${shown_title}" head)
  string(APPEND text "${head}${body}\n\n")
endforeach()
string(STRIP "${text}" text)
string(APPEND text "\n")

string(REPLACE "korvel-VERSION-win64.zip" "korvel-${VERSION}-win64.zip" text "${text}")
string(REPLACE "examples/tape.wav" "tape.wav" text "${text}")
string(REPLACE "examples/tape.cas" "tape.cas" text "${text}")
# The commands as typed in cmd.exe.
foreach(tool sox ffmpeg)
  string(REGEX REPLACE "\n( +)${tool} " "\n\\1${tool}.exe " text "${text}")
  string(REPLACE "`${tool} " "`${tool}.exe " text "${text}")
endforeach()
# The picture of a trace and its plotter are not in the zip: the paragraph and the picture go.
string(FIND "${text}" "\nA picture of a trace:" start)
string(FIND "${text}" "(docs/trace-example.png)\n" end)
if(start EQUAL -1 OR end EQUAL -1 OR end LESS start)
  message(FATAL_ERROR "README.md's paragraph of the picture of a trace is not where README.txt expects it")
endif()
math(EXPR end "${end} + 25")
string(SUBSTRING "${text}" 0 ${start} before)
string(SUBSTRING "${text}" ${end} -1 after)
set(text "${before}${after}")

file(READ "${SOURCE_DIR}/LICENSE" license)

foreach(name text license)
  string(REPLACE "\r\n" "\n" ${name} "${${name}}")
  string(REPLACE "\n" "\r\n" ${name} "${${name}}")
endforeach()
file(WRITE "${OUTPUT_DIR}/README.txt" "${text}")
file(WRITE "${OUTPUT_DIR}/LICENSE.txt" "${license}")
