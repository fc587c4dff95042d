#!/usr/bin/env bash
# The Windows installer, installed and uninstalled silently under Wine: the programs in the folder
# it was given (Program Files unless told otherwise), the Start-menu entry, and the HKLM Run key
# that starts the controller at logon, all gone again with the uninstaller.
#   windows_installer_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1"
work="$2"
wine=/usr/lib/wine/wine64
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}" WINEDEBUG=-all
fail() { echo "windows_installer_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -B "$work/package" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack could not make the installer"
}
installer="$(ls "$work"/package/lumivox-*-win64.exe)"
file "$installer" | grep -q "PE32+ executable" || fail "$installer is not a 64-bit Windows program"

# NSIS takes the folder as the last argument, in Windows' spelling.
target="$work/installed"
target_windows="Z:${target//\//\\}"
"$wine" "$installer" /S "/D=$target_windows" || fail "the installer failed"
for file in bin/liblvplatform.dll bin/libstdc++-6.dll bin/libwinpthread-1.dll lib/liblvplatform.dll.a \
  libexec/lumivox/registry-defaults.reg Uninstall.exe; do
  [ -f "$target/$file" ] || fail "the installation has no $file"
done
for program in "$build"/bin/*.exe; do
  name="$(basename "$program")"
  case "$name" in
    lumivox-tray.exe | lumivoxctl.exe | lumivox-reg.exe | lumivox-objects.exe)
      [ -f "$target/bin/$name" ] || fail "the installation has no bin/$name" ;;
  esac
done

run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
"$wine" reg query "$run_key" /v "Lumivox Receiver" 2>/dev/null | tr -d '\r' >"$work/run-key.txt" || true
grep -qF "${target_windows}\\bin\\lumivox-tray.exe" "$work/run-key.txt" ||
  fail "no Run key for the controller: $(cat "$work/run-key.txt")"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumivox Receiver"
[ -f "$menu/Lumivox Receiver.lnk" ] || fail "no Start-menu entry in $menu"

# _?= keeps the uninstaller in place, so that it has ended when it returns.
"$wine" "$target/Uninstall.exe" /S "_?=$target_windows" || fail "the uninstaller failed"
[ ! -e "$target/bin/liblvplatform.dll" ] || fail "the uninstaller left the programs"
if "$wine" reg query "$run_key" /v "Lumivox Receiver" >/dev/null 2>&1; then
  fail "the uninstaller left the Run key"
fi
[ ! -e "$menu/Lumivox Receiver.lnk" ] || fail "the uninstaller left the Start-menu entry"
echo "windows_installer_test: installed into $target and uninstalled"
