# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the POSIX-threads
# variant, whose C++ library has std::thread):
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64.cmake
# Programs and DLLs link their compiler runtime statically, so each one runs on a bare
# Windows (or wine) with nothing beside it but the system's own DLLs: ZelkModule.cmake
# links it into every module and program that carries the framework, whatever toolchain
# file built it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELK_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELK_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELK_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELK_MINGW_TARGET}-windres)

# Headers and libraries come from the target's own tree (and from the folders that the
# build is given), never from the build machine's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELK_MINGW_TARGET})
# Packages installed for Windows under the prefixes that a build names
# (-DCMAKE_PREFIX_PATH=<prefix>, as a component built against an installed SDK does).
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
