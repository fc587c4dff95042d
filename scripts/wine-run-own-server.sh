#!/usr/bin/env bash
# Runs a Windows program that draws windows, under Wine, on its caller's X display (xvfb-run's), in
# a Wine prefix of its own whose server starts and ends with it. Wine's desktop stays on the display
# its server first drew on: in the prefix the other tests share, a program that comes after one
# whose display has gone waits for ever for windows that are never made.
#   scripts/wine-run-own-server.sh PREFIX PROGRAM.exe [arguments]
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="$1" WINEDEBUG="${WINEDEBUG:--all}"
shift
end_server() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
mkdir -p "$WINEPREFIX"
end_server
# Wine's services start here, with no pipe of ctest's to inherit, and end with the server.
wineboot -i </dev/null >/dev/null 2>&1
"$here/scripts/wine-run.sh" "$@"
status=$?
end_server
exit $status
