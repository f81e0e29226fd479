# Read after CMake's own Windows platform settings (CMAKE_USER_MAKE_RULES_OVERRIDE
# of mingw-toolchain.cmake), which would otherwise prefer DLL import libraries
# (libz.dll.a beside libz.a): only static libraries are ever found, so the
# executable needs no DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
