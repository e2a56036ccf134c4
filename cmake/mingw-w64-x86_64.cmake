# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers. The posix
# flavour of the compiler is the one whose C++ runtime has std::thread.
# UPG_WINDOWS_PREFIX names the folder with the dependencies cross-built for
# this target (liblzma, GoogleTest, the header-only CLI11 and nlohmann-json);
# the Linux ones in /usr must never be seen by this build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(UPG_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${UPG_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UPG_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${UPG_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${UPG_MINGW_TRIPLET})
if(DEFINED UPG_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${UPG_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, at build time (test listing) and in CTest.
find_program(UPG_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(UPG_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${UPG_WINE})
endif()
