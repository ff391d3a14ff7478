# What the scripts that make the guide's other forms (windows-texts.cmake, man-pages.cmake) read
# of its Markdown alike.

# The text of the section "HASHES TITLE" of TEXT (HASHES: ## or ###) after its heading's line, up
# to the next heading of its level or a higher one; FOUND is false when TEXT has no such section.
function(markdown_section_text text hashes title out found)
  string(FIND "${text}" "\n${hashes} ${title}\n" start)
  if(start EQUAL -1)
    set(${found} FALSE PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "\n${hashes} ${title}\n" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${text}" ${start} -1 body)
  set(end -1)
  set(level "#")
  while(NOT level STREQUAL "${hashes}#")
    string(FIND "\n${body}" "\n${level} " at)
    if(NOT at EQUAL -1 AND (end EQUAL -1 OR at LESS end))
      set(end ${at})
    endif()
    string(APPEND level "#")
  endwhile()
  if(NOT end EQUAL -1)
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  set(${out} "${body}" PARENT_SCOPE)
  set(${found} TRUE PARENT_SCOPE)
endfunction()

# The cells of a table row "| a | b |", as a list.
function(table_cells row out)
  string(REGEX REPLACE "^\\|[ ]*" "" row "${row}")
  string(REGEX REPLACE "[ ]*\\|[ ]*$" "" row "${row}")
  string(REGEX REPLACE "[ ]*\\|[ ]*" ";" cells "${row}")
  set(${out} "${cells}" PARENT_SCOPE)
endfunction()
