#!/usr/bin/env bash
# Builds the Debian packages into build-deb/: a tree configured for the prefix /usr (Release, no
# tests or benchmarks), installed through CPack. Prints the paths of the .deb files.
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
[ -f build-deb/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build-deb "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-deb --parallel "$(nproc)" >/dev/null
rm -f build-deb/*.deb
(cd build-deb && cpack --config CPackConfig.cmake >/dev/null)
ls "$PWD"/build-deb/*.deb
