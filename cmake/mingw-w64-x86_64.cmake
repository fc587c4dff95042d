# Cross-compiles the tree into native 64-bit Windows programs with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64). The -posix compilers, since the tree uses std::thread and std::mutex, which
# the -win32 ones lack. ctest runs the test executables under Wine through scripts/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LV_MINGW_PREFIX}-windres)
set(CMAKE_AR ${LV_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${LV_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${LV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The wrapper gives Wine a prefix of its own inside the build tree and keeps its debug channels quiet.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
