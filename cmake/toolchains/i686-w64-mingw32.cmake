# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686). The posix thread
# model of the compiler is the one whose libstdc++ has std::thread and std::mutex. Programs built
# here run on Linux under Wine: CMake and CTest start them through cmake/wine_run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TESSALINE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSALINE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSALINE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSALINE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSALINE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages are looked for in the prefixes given (CMAKE_PREFIX_PATH, <Package>_DIR) as they stand,
# as on Windows itself, and under the mingw root. A package built for Linux there does not pass:
# its version file wants 64-bit pointers.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine_run.sh)
