# Run by cpack once the files of a package are staged (CPACK_PRE_BUILD_SCRIPTS). For the .deb only,
# what Debian asks of a package's files: man pages compressed with gzip -9n, and the licence also
# as share/doc/korvel/copyright.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
find_program(KORVEL_GZIP gzip REQUIRED)
file(GLOB pages "${staged}/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND "${KORVEL_GZIP}" -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page}: ${status}")
  endif()
endforeach()
file(COPY_FILE "${staged}/share/doc/korvel/LICENSE" "${staged}/share/doc/korvel/copyright")
