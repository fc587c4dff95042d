#!/usr/bin/env bash
# scripts/package.sh [DIR]: builds the Debian packages in DIR (default build-deb/), a tree
# configured for the prefix /usr (Release, no tests or benchmarks) and installed through CPack.
# Prints the paths of the .deb files.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$source/build-deb}
generator=()
[ -f "$out/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$source" -B "$out" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$out" --parallel "$(nproc)" >/dev/null
rm -f "$out"/*.deb
(cd "$out" && cpack --config CPackConfig.cmake >cpack.log 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
ls "$(cd "$out" && pwd)"/*.deb
