#!/usr/bin/env bash
# Configures and builds with Ninja.
#   scripts/build.sh [cmake options]        build/: RelWithDebInfo, everything
#   scripts/build.sh asan [cmake options]   build-asan/: AddressSanitizer with UndefinedBehaviorSanitizer
#   scripts/build.sh tsan [cmake options]   build-tsan/: ThreadSanitizer, with clang
# The sanitizer builds are -O1 (fast to build, and their reports keep their frames) and leave the
# benchmarks out, which measure nothing under a sanitizer. ThreadSanitizer is clang's, as GCC 12's
# refuses the fences of std::atomic; the tree is thereby built by both compilers with -Werror.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "${1:-}" in
  asan | tsan)
    dir="build-$1"
    sanitize=address,undefined
    if [ "$1" = tsan ]; then
      sanitize=thread
      options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    fi
    options+=(-DLV_SANITIZE="$sanitize" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g"
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" -DLV_BUILD_BENCHMARKS=OFF)
    shift
    ;;
esac
generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" "${options[@]}" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
