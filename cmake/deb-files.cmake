# Run by cpack once the files of a package are staged (CPACK_PRE_BUILD_SCRIPTS). For the .deb only,
# what Debian asks of a package's files: man pages and the changelog compressed with gzip -9n, the
# licence as share/doc/korvel/copyright (Debian's name, and only there), and the Python script
# on Debian's Python.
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
file(RENAME "${staged}/share/doc/korvel/LICENSE" "${staged}/share/doc/korvel/copyright")

# Debian's changelog of a native package, compressed as the man pages are.
configure_file("${CPACK_KORVEL_CHANGELOG}" "${staged}/share/doc/korvel/changelog" COPYONLY)
execute_process(COMMAND "${KORVEL_GZIP}" -9nf "${staged}/share/doc/korvel/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip changelog: ${status}")
endif()

# The plotter runs with Debian's own Python, whose python3-matplotlib the package recommends.
file(READ "${staged}/bin/korvel-plot-trace" script)
string(REGEX REPLACE "^#![^\n]*" "#!/usr/bin/python3" script "${script}")
file(WRITE "${staged}/bin/korvel-plot-trace" "${script}")
