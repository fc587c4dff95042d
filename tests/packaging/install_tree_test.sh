#!/usr/bin/env bash
# install_tree_test.sh BUILD_DIR WORK_DIR: installs the build into a scratch prefix and checks what
# a desktop and a user meet there: every program starts from its installed place (run paths), the
# desktop and autostart entries, the metainfo, the theme icons, the man pages and the completions.
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

for file in bin/lumivox-tray bin/lumivoxctl bin/lumivox-reg bin/lumivox-objects bin/lumivox-ui \
    libexec/lumivox/LvoxRcvr.exe libexec/lumivox/libLvoxRcvr.so libexec/lumivox/registry-defaults.reg \
    libexec/lumivox/WC200/mcstup32.exe libexec/lumivox/ICASTDCD/setupcas.exe libexec/lumivox/icastdcd.ini \
    share/applications/lumivox-tray.desktop etc/xdg/autostart/lumivox-tray.desktop \
    share/metainfo/io.github.lumivox.Tray.metainfo.xml \
    share/bash-completion/completions/lumivoxctl share/bash-completion/completions/lumivox-reg; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done

# Each program finds its libraries from where it lies, wherever the prefix is.
for program in "$prefix"/bin/* "$prefix"/libexec/lumivox/*.exe "$prefix"/libexec/lumivox/*/*.exe; do
  # VBISRV32.exe is a Windows program, which only its version resource is read from.
  [ "$(head -c 4 "$program" | od -An -tx1 | tr -d ' ')" = "7f454c46" ] || continue
  missing=$(ldd "$program" | grep "not found" || true)
  [ -z "$missing" ] || fail "$program: $missing"
done
export LUMIVOX_REGISTRY=$work/registry.sqlite LUMIVOX_RUNTIME_DIR=$work/run
"$prefix/bin/lumivox-reg" add 'HKLM\SOFTWARE\Brenmoor\Lumivox Receiver\PLM' /v StartupDelay \
  /t REG_DWORD /d 5 /f >/dev/null
"$prefix/bin/lumivox-reg" query 'HKLM\SOFTWARE\Brenmoor\Lumivox Receiver\PLM' /v StartupDelay |
  grep "0x5" >/dev/null || fail "the installed lumivox-reg does not read what it wrote"
# grep reads all of a program's output: with -q it could end first and fail the writer (pipefail).
"$prefix/bin/lumivoxctl" --help | grep "launch" >/dev/null || fail "the installed lumivoxctl does not run"

desktop-file-validate "$prefix/share/applications/lumivox-tray.desktop" \
  "$prefix/etc/xdg/autostart/lumivox-tray.desktop"
grep -q '^Exec=lumivox-tray$' "$prefix/etc/xdg/autostart/lumivox-tray.desktop" ||
  fail "the autostart entry does not start the controller"
# Installed for the system, below /usr/local, the autostart entry lies where desktops read it.
DESTDIR=$work/destdir cmake --install "$build" --prefix /usr/local --component controller >/dev/null
[ -f "$work/destdir/etc/xdg/autostart/lumivox-tray.desktop" ] ||
  fail "cmake --install --prefix /usr/local puts no autostart entry in /etc/xdg/autostart"
[ ! -e "$work/destdir/usr/local/etc/xdg/autostart" ] ||
  fail "cmake --install --prefix /usr/local puts the autostart entry in /usr/local/etc, which no desktop reads"
appstreamcli validate --no-net "$prefix/share/metainfo/io.github.lumivox.Tray.metainfo.xml" >/dev/null

# The theme icons are the logo at their folder's size.
for size in 16 22 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/lumivox-tray.png
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
done
# The logo's centre is yellow, its ring's middle blue, the corner transparent.
[ "$(convert "$prefix/share/icons/hicolor/32x32/apps/lumivox-tray.png" -format '%[pixel:p{16,16}] %[pixel:p{16,8}] %[fx:p{0,0}.a]' info:)" \
  = "srgba(255,255,0,1) srgba(0,0,255,1) 0" ] || fail "the 32x32 icon is not the logo"

for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
[ "$(ls "$prefix"/share/man/man1 | wc -l)" -eq 5 ] || fail "a program lacks its man page"

# The completions offer the verbs, the way bash-completion calls them.
complete_words() {
  bash -c 'source /usr/share/bash-completion/bash_completion
           source "$1"; shift
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           _command_offset 0 >/dev/null 2>&1 || true
           "$(complete -p "$1" | sed "s/.*-F \([^ ]*\).*/\1/")" "$1" "${@: -1}" "${@: -2:1}"
           printf "%s\n" "${COMPREPLY[@]}"' _ "$@"
}
completion=$prefix/share/bash-completion/completions
[ "$(complete_words "$completion/lumivoxctl" lumivoxctl sc)" = "scan" ] || fail "lumivoxctl sc<TAB>"
[ "$(complete_words "$completion/lumivoxctl" lumivoxctl scan "" | sort | tr '\n' ' ')" = "start stop " ] ||
  fail "lumivoxctl scan <TAB>"
[ "$(complete_words "$completion/lumivox-reg" lumivox-reg qu)" = "query" ] || fail "lumivox-reg qu<TAB>"
[ "$(complete_words "$completion/lumivox-reg" lumivox-reg add KEY /t REG_DW)" = "REG_DWORD" ] ||
  fail "lumivox-reg add KEY /t REG_DW<TAB>"
echo "install tree: ok"
