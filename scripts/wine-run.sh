#!/usr/bin/env bash
# Runs a Windows program under Wine, as ctest's cross-compiling emulator for build-win/: in a Wine
# prefix of the Windows build's own (build-win/wineprefix, unless WINEPREFIX is set), with Wine's
# debug channels off, so that a test's output is the program's.
#   scripts/wine-run.sh PROGRAM.exe [arguments]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build-win/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# The DLLs of the tree lie in the build's bin/, and its programs in bin/, its subfolders (the setup
# programs') and tests/: Wine finds the DLLs along its PATH. The build is the program's nearest
# folder with a CMakeCache.txt.
build_dir="$(cd "$(dirname "$1")" && pwd)"
while [ "$build_dir" != / ] && [ ! -f "$build_dir/CMakeCache.txt" ]; do
  build_dir="$(dirname "$build_dir")"
done
bin_dir="Z:${build_dir//\//\\}\\bin"
export WINEPATH="$bin_dir${WINEPATH:+;$WINEPATH}"
exec /usr/lib/wine/wine64 "$@"
