# Installation and packages.
#   Linux: bin/korvel, bin/korvel-list and bin/korvel-plot-trace (tools/plot-trace, which needs
#          Python 3 with matplotlib: the .deb recommends python3-matplotlib), their man pages in
#          share/man/man1, share/doc/korvel/ (README, LICENSE, its picture, and in the .deb the
#          changelog made from cmake/changelog);
#          cpack makes korvel_VERSION_ARCH.deb and korvel-VERSION-linux-ARCH.tar.gz.
#   Windows: korvel.exe, korvel-list.exe, README.txt and LICENSE.txt in the folder
#            korvel-VERSION; cpack makes korvel-VERSION-win64.zip, which holds that folder.
# `cmake --build --preset default --target package` (or `--preset windows`) makes them.
#
# KORVEL_PROGRAMS lists the programs and KORVEL_MAN_PAGES the pages in man/ (each made from its
# .in file with the version and the guide's pages filled in, and its sections from the guide as
# the .in file names them); a new program is added to both.
# KORVEL_GUIDE_PAGES lists the pages of the user's guide (docs/NAME.md) in their order: the zip's
# README.txt is made of them, and the man pages name them. A new page is one line here.
include(GNUInstallDirs)

set(KORVEL_PROGRAMS korvel korvel-list)
set(KORVEL_MAN_PAGES korvel.1 korvel-list.1 korvel-plot-trace.1)
set(KORVEL_GUIDE_PAGES
    converting
    troubleshooting
    korvel-list
    rescue
    low-speed
    data-files
    loading
    debug-wav
    reference
    options)
set(KORVEL_DOCS README.md LICENSE)

# The guide's pages as windows-texts.cmake and man-pages.cmake take them.
set(KORVEL_GUIDE_SOURCES "")
foreach(page IN LISTS KORVEL_GUIDE_PAGES)
  list(APPEND KORVEL_GUIDE_SOURCES "${PROJECT_SOURCE_DIR}/docs/${page}.md")
endforeach()
string(REPLACE ";" "," KORVEL_GUIDE_LIST "${KORVEL_GUIDE_PAGES}")
set(KORVEL_DOC_DIRS docs)

if(WIN32)
  add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/README.txt" "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt"
    COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -DVERSION=${PROJECT_VERSION} -DPAGES=${KORVEL_GUIDE_LIST} -P "${PROJECT_SOURCE_DIR}/cmake/windows-texts.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" ${KORVEL_GUIDE_SOURCES}
            "${PROJECT_SOURCE_DIR}/cmake/windows-texts.cmake" "${PROJECT_SOURCE_DIR}/cmake/markdown.cmake"
    COMMENT "README.txt and LICENSE.txt for the Windows zip")
  add_custom_target(korvel_windows_texts ALL
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/README.txt" "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt")
  install(TARGETS ${KORVEL_PROGRAMS} RUNTIME DESTINATION korvel-${PROJECT_VERSION})
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/README.txt" "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt"
          DESTINATION korvel-${PROJECT_VERSION})
else()
  install(TARGETS ${KORVEL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(PROGRAMS tools/plot-trace DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME korvel-plot-trace)
  # Each man page is made at build time of its template and the guide's pages (cmake/man-pages.cmake).
  file(GLOB guide_markdown CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
  set(man_outputs "")
  foreach(page IN LISTS KORVEL_MAN_PAGES)
    set(man_output "${CMAKE_CURRENT_BINARY_DIR}/man/${page}")
    add_custom_command(
      OUTPUT "${man_output}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
      COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DTEMPLATE=${PROJECT_SOURCE_DIR}/man/${page}.in"
              "-DOUTPUT=${man_output}" -DVERSION=${PROJECT_VERSION} -DPAGES=${KORVEL_GUIDE_LIST}
              -P "${PROJECT_SOURCE_DIR}/cmake/man-pages.cmake"
      DEPENDS "${PROJECT_SOURCE_DIR}/man/${page}.in" ${guide_markdown} "${PROJECT_SOURCE_DIR}/cmake/man-pages.cmake"
              "${PROJECT_SOURCE_DIR}/cmake/markdown.cmake"
      COMMENT "The man page ${page}"
      VERBATIM)
    list(APPEND man_outputs "${man_output}")
    string(REGEX MATCH "[0-9]+$" section "${page}")
    install(FILES "${man_output}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
  endforeach()
  add_custom_target(korvel_man_pages ALL DEPENDS ${man_outputs})
  install(FILES ${KORVEL_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  foreach(dir IN LISTS KORVEL_DOC_DIRS)
    if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${dir}")
      install(DIRECTORY "${dir}" DESTINATION ${CMAKE_INSTALL_DOCDIR})
    endif()
  endforeach()
endif()

set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR "the korvel authors")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert TRS-80 high-speed cassette recordings into CAS images")
# One paragraph, in lines of a package description's width.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "korvel reads a WAV recording of a TRS-80 Model III high-speed (1500 baud)\n"
    "cassette, finds every program on it and writes them into one CAS tape image,\n"
    "the file that TRS-80 emulators load. It finds each leader and its polarity by\n"
    "itself and, on request, writes debug.wav, a trace of the decoder beside the\n"
    "input level that shows in a sound editor why a recording does not convert.\n"
    "korvel-list lists the programs of a recording or a CAS image: names, types,\n"
    "lengths, where each lies in the recording, and whether it came through\n"
    "intact, with every block checksum of SYSTEM programs checked.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "korvel-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # unpacks to the one folder korvel-VERSION
else()
  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" KORVEL_PLATFORM)
  set(CPACK_PACKAGE_FILE_NAME "korvel-${PROJECT_VERSION}-${KORVEL_PLATFORM}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the korvel authors")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # korvel-plot-trace is a Python 3 script; matplotlib only for drawing, so a recommendation.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3-matplotlib)
  set(CPACK_KORVEL_CHANGELOG "${PROJECT_SOURCE_DIR}/cmake/changelog")
  set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/deb-files.cmake")
endif()

include(CPack)
