# Cross-compiling for Windows x86-64 with Debian's mingw-w64 compilers.
#
# The posix thread model is the one with std::thread, std::jthread and
# <semaphore>; the default win32 model has none of them.
#
# QVX_MINGW_PREFIX names the folder of the cross-built libraries
# (scripts/mingw-libs.sh prints it). Only that folder and the mingw sysroot
# are searched for headers, libraries and packages: the build never sees the
# host's own libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QVX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QVX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QVX_MINGW_TRIPLET}-windres)

# try_compile projects read this file again; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QVX_MINGW_PREFIX)
if(NOT QVX_MINGW_PREFIX AND DEFINED ENV{QVX_MINGW_PREFIX})
  set(QVX_MINGW_PREFIX "$ENV{QVX_MINGW_PREFIX}" CACHE PATH "The cross-built libraries (scripts/mingw-libs.sh)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QVX_MINGW_TRIPLET})
if(QVX_MINGW_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${QVX_MINGW_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One static executable: the sysroot also holds DLL import libraries
# (libz.dll.a, libgcrypt.dll.a), which must never be picked.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/mingw-static.cmake")

# pkg-config sees only the cross-built packages and the sysroot's.
set(ENV{PKG_CONFIG_LIBDIR} "${QVX_MINGW_PREFIX}/lib/pkgconfig:/usr/${QVX_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under wine: the loader of Debian's wine64 package.
find_program(QVX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT QVX_WINE64)
  find_program(QVX_WINE64 NAMES wine64 wine)
endif()
if(QVX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QVX_WINE64}")
endif()
