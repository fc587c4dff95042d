#!/usr/bin/env bash
# scripts/package.sh [DIR]: builds the Debian packages in DIR (default build-deb/), a tree
# configured for the prefix /usr (Release, no tests or benchmarks) and installed through CPack.
# Says what it is doing on stderr; prints the paths of the .deb files on stdout.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$source/build-deb}
step() { echo "package.sh: $*" >&2; }

# Debian's hardening flags, as a package build gets them from dpkg-buildflags: stack protector,
# fortified functions, format checks, full RELRO with immediate binding. CMake reads no CPPFLAGS,
# so the preprocessor's flags (_FORTIFY_SOURCE) go with the compilers'. The flags are those of
# the source folder (its -ffile-prefix-map).
eval "$(cd "$source" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS" LDFLAGS

generator=()
[ -f "$out/CMakeCache.txt" ] || generator=(-G Ninja)
mkdir -p "$out"
step "configuring $out"
# CMake reads CFLAGS and the others on a tree's first configuration only; as cache values the
# flags reach a tree configured before too. The strip wrapper removes what dh_strip removes
# besides the symbols.
cmake -S "$source" -B "$out" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_STRIP="$source/packaging/strip-like-debian.sh" \
  >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
step "building (log: $out/build.log)"
# Ninja's steps, [done/total], told at every tenth of the way: the build's minute or two is seen
# to move without its thousand lines.
if ! cmake --build "$out" --parallel "$(nproc)" 2>&1 | tee "$out/build.log" | awk '
    /^\[[0-9]+\/[0-9]+\]/ {
      split(substr($1, 2), n, "/"); tenth = int(10 * n[1] / n[2])
      if (tenth != last) { printf "package.sh: built %d of %d steps\n", n[1], n[2] > "/dev/stderr"; last = tenth }
    }'; then
  tail -50 "$out/build.log" >&2
  exit 1
fi
rm -f "$out"/*.deb
step "packing with CPack (log: $out/cpack.log)"
(cd "$out" && cpack --config CPackConfig.cmake >cpack.log 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
step "done"
ls "$(cd "$out" && pwd)"/*.deb
