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

# NSIS takes the folder as the last argument, in Windows' spelling.
target="$work/installed"
target_windows="Z:${target//\//\\}"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\lumivox'

# What an installation of this test's own left registered in the prefix, should the test have
# ended before its uninstaller ran: the installer would first run that installation's uninstaller,
# which is gone with the test's folder, and give up.
forget_earlier_installation() {
  if "$wine" reg query "$uninstall_key" /v UninstallString 2>/dev/null | tr -d '\r' |
    grep -qF "$target_windows"; then
    "$wine" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
    "$wine" reg delete "$run_key" /v "Lumivox Receiver" /f >/dev/null 2>&1 || true
    "$wine" reg delete 'HKLM\Software\Brenmoor\lumivox' /f >/dev/null 2>&1 || true
  fi
}
forget_earlier_installation
trap forget_earlier_installation EXIT

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -B "$work/package" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack could not make the installer"
}
installer="$(ls "$work"/package/lumivox-*-win64.exe)"
file "$installer" | grep -q "PE32+ executable" || fail "$installer is not a 64-bit Windows program"

"$wine" "$installer" /S "/D=$target_windows" || fail "the installer failed with status $?"
for file in bin/liblvplatform.dll bin/libstdc++-6.dll bin/libwinpthread-1.dll bin/plshared.dll \
  lib/libplshared.dll.a include/lumivox/platform/win_types.h libexec/lumivox/registry-defaults.reg \
  Uninstall.exe; do
  [ -f "$target/$file" ] || fail "the installation has no $file"
done
[ -n "$(find "$target/include/lumivox/shared" -name '*.h' 2>/dev/null)" ] ||
  fail "the installation has no headers of libplshared"
# Each program the build made is installed, as a 64-bit Windows program, with the DLLs it loads
# beside it.
for program in $(find "$build/bin" -name '*.exe'); do
  name="$(basename "$program")"
  installed="$(find "$target" -name "$name" | head -n 1)"
  [ -n "$installed" ] || fail "the installation has no $name"
  file "$installed" | grep -q "PE32+ executable" || fail "$installed is not a 64-bit Windows program"
  for dll in $(x86_64-w64-mingw32-objdump -p "$installed" | sed -n 's/^\tDLL Name: //p'); do
    [ -f "$build/bin/$dll" ] || continue  # the system's own
    [ -f "$(dirname "$installed")/$dll" ] || fail "$installed has no $dll beside it"
  done
done

"$wine" reg query "$run_key" /v "Lumivox Receiver" 2>/dev/null | tr -d '\r' >"$work/run-key.txt" || true
grep -qF "${target_windows}\\bin\\lumivox-tray.exe" "$work/run-key.txt" ||
  fail "no Run key for the controller: $(cat "$work/run-key.txt")"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumivox Receiver"
[ -f "$menu/Lumivox Receiver.lnk" ] || fail "no Start-menu entry in $menu"

# _?= keeps the uninstaller in place, so that it has ended when it returns.
"$wine" "$target/Uninstall.exe" /S "_?=$target_windows" || fail "the uninstaller failed with status $?"
[ ! -e "$target/bin/liblvplatform.dll" ] || fail "the uninstaller left the programs"
if "$wine" reg query "$run_key" /v "Lumivox Receiver" >/dev/null 2>&1; then
  fail "the uninstaller left the Run key"
fi
[ ! -e "$menu/Lumivox Receiver.lnk" ] || fail "the uninstaller left the Start-menu entry"
echo "windows_installer_test: installed into $target and uninstalled"
