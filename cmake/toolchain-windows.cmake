# Cross build for Windows x64 with Debian's MinGW-w64 (g++-mingw-w64-x86-64),
# linked statically so that the programs run on a plain Windows. Programs
# and tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The posix thread model: the C++ library's threads and mutexes are complete there.
find_program(ROLLDAY_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
find_program(ROLLDAY_MINGW_CC NAMES x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc)
set(CMAKE_C_COMPILER ${ROLLDAY_MINGW_CC})
set(CMAKE_CXX_COMPILER ${ROLLDAY_MINGW_CXX})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
find_program(ROLLDAY_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(ROLLDAY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ROLLDAY_WINE})
endif()
