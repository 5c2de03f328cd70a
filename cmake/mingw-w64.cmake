# Cross-building for 64-bit Windows from Debian with mingw-w64 (the posix thread model, for
# std::thread and std::mutex), linked statically so the programs need no DLLs beside them, and
# run under wine wherever CMake or CTest runs a built program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVASK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVASK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVASK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVASK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVASK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ORVASK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ORVASK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVASK_WINE})
endif()
