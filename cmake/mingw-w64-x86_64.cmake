# Cross-build for 64-bit Windows with MinGW-w64 (the POSIX thread model of g++).
# Everything is linked statically, so korvel.exe needs no MinGW DLLs on the target machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVEL_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${KORVEL_MINGW_TRIPLET}-gcc-posix ${KORVEL_MINGW_TRIPLET}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVEL_MINGW_TRIPLET}-g++-posix ${KORVEL_MINGW_TRIPLET}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${KORVEL_MINGW_TRIPLET}-windres windres)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${KORVEL_MINGW_TRIPLET}-g++-posix not found (Debian: g++-mingw-w64-x86-64-posix)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${KORVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the cross-built test programs through Wine when it is there.
find_program(KORVEL_WINE NAMES wine64 wine)
if(KORVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEL_WINE})
endif()
