#!/usr/bin/env bash
# Cross-compiles the Windows build into build-win/ with MinGW-w64 (cmake/mingw-w64-x86_64.cmake;
# the CMake preset "windows" is the same configuration), and readies its Wine prefix, in which
# ctest runs the test executables (scripts/wine-run.sh).
#   scripts/build-windows.sh [cmake options]     builds everything of the Windows build
#   scripts/build-windows.sh --target T [...]    builds T alone (options after --target go to the build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-win
configure_options=()
build_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) build_options+=("$1" "$2"); shift 2 ;;
    *) configure_options+=("$1"); shift ;;
  esac
done
generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" "${configure_options[@]}" >/dev/null
cmake --build "$dir" --parallel "${LV_BUILD_JOBS:-$(nproc)}" "${build_options[@]}"
