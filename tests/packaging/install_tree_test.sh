#!/usr/bin/env bash
# install_tree_test.sh BUILD_DIR WORK_DIR: installs the build into a scratch prefix and checks what
# a desktop and a user meet there: every program starts from its installed place (run paths), the
# desktop and autostart entries, the metainfo, the theme icons, the man pages and the completions.
set -euo pipefail
build=$1
work=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

for file in bin/lumivox-tray bin/lumivoxctl bin/lumivox-reg bin/lumivox-objects bin/lumivox-ui \
    libexec/lumivox/LvoxRcvr.exe libexec/lumivox/libLvoxRcvr.so libexec/lumivox/registry-defaults.reg \
    libexec/lumivox/lumivox-broadcast \
    libexec/lumivox/WC200/mcstup32.exe libexec/lumivox/ICASTDCD/setupcas.exe libexec/lumivox/icastdcd.ini \
    share/applications/lumivox-tray.desktop etc/xdg/autostart/lumivox-tray.desktop \
    share/metainfo/io.github.lumivox.tray.metainfo.xml \
    share/bash-completion/completions/lumivoxctl share/bash-completion/completions/lumivox-reg; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done

# Each program finds its libraries from where it lies, wherever the prefix is.
for program in "$prefix"/bin/* "$prefix"/libexec/lumivox/*.exe "$prefix"/libexec/lumivox/*/*.exe \
    "$prefix"/libexec/lumivox/lumivox-broadcast; do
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
"$prefix/libexec/lumivox/lumivox-broadcast" --output "$work/one-second.raw" --seconds 1 --acronym T \
  --network-id 1 || fail "the installed lumivox-broadcast does not run"

desktop-file-validate "$prefix/share/applications/lumivox-tray.desktop" \
  "$prefix/etc/xdg/autostart/lumivox-tray.desktop"
grep -q '^Exec=lumivox-tray$' "$prefix/etc/xdg/autostart/lumivox-tray.desktop" ||
  fail "the autostart entry does not start the controller"
# Pedantic, and clean: not even a hint. The screenshots it names are the README's pictures.
metainfo=$prefix/share/metainfo/io.github.lumivox.tray.metainfo.xml
verdict=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || fail "metainfo: $verdict"
! grep -E '^[EWIP]:' <<<"$verdict" || fail "metainfo: $verdict"
screenshots=$(grep -o '<image type="source"[^<]*' "$metainfo")
[ -n "$screenshots" ] || fail "the metainfo shows no screenshot"
while read -r image; do
  picture=$(sed 's|.*/docs/images/|docs/images/|' <<<"$image")
  [ -f "$source/$picture" ] || fail "the metainfo's screenshot $picture is not in the tree"
  size=$(sed 's/.*width="\([0-9]*\)" height="\([0-9]*\)".*/\1x\2/' <<<"$image")
  [ "$(identify -format '%wx%h' "$source/$picture")" = "$size" ] || fail "$picture is not $size"
done <<<"$screenshots"
grep -q '<url type="homepage">https://' "$metainfo" || fail "the metainfo names no project address"
# Installed for the system, below /usr/local, the autostart entry lies where desktops read it.
DESTDIR=$work/destdir cmake --install "$build" --prefix /usr/local --component controller >/dev/null
[ -f "$work/destdir/etc/xdg/autostart/lumivox-tray.desktop" ] ||
  fail "cmake --install --prefix /usr/local puts no autostart entry in /etc/xdg/autostart"
[ ! -e "$work/destdir/usr/local/etc/xdg/autostart" ] ||
  fail "cmake --install --prefix /usr/local puts the autostart entry in /usr/local/etc, which no desktop reads"

# The theme icons: the application's and the tray's three, each at its folder's size, and each the
# tray's picture: a pixel of what sets it apart (at 32x32), and the corner transparent.
hicolor=$prefix/share/icons/hicolor
# name | context | pixel x,y | its colour
while IFS='|' read -r name context pixel colour; do
  for size in 16 22 24 32 48 64 128 256; do
    icon=$hicolor/${size}x${size}/$context/$name.png
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
  done
  [ "$(convert "$hicolor/32x32/$context/$name.png" -format "%[pixel:p{$pixel}] %[fx:p{0,0}.a]" info:)" \
    = "$colour 0" ] || fail "the 32x32 $name is not its picture"
done <<'TABLE'
lumivox-tray|apps|16,16|srgba(255,255,0,1)
lumivox-tray|apps|16,8|srgba(0,0,255,1)
lumivox-receiver-running|status|16,16|srgba(255,255,0,1)
lumivox-receiver-stopped|status|16,16|srgba(255,0,0,1)
lumivox-receiver-scanning|status|18,18|srgba(192,192,192,1)
TABLE
[ "$(find "$hicolor" -name '*.png' | wc -l)" -eq 32 ] || fail "the theme holds other icons than these"

for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
[ "$(ls "$prefix"/share/man/man1 | wc -l)" -eq 5 ] || fail "a program lacks its man page"

# Every program has its completion.
for program in "$prefix"/bin/*; do
  [ -f "$prefix/share/bash-completion/completions/$(basename "$program")" ] ||
    fail "$(basename "$program") has no completion"
done

# The completions, the way bash-completion calls them: COMPREPLY for the words typed so far (the
# last one is completed), one candidate a line, sorted.
completion=$prefix/share/bash-completion/completions
candidates() {
  bash -c 'source /usr/share/bash-completion/bash_completion
           source "$1/$2"; shift
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           "$(complete -p "$1" | sed "s/.*-F \([^ ]*\).*/\1/")" "$1" "${@: -1}" "${@: -2:1}" 2>/dev/null
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort
}
# A key below the product's that only the registry knows of, for the keys read from it.
"$prefix/bin/lumivox-reg" add 'HKLM\SOFTWARE\Brenmoor\Lumivox Receiver\PLM\Tuning' /f >/dev/null
product='HKLM\SOFTWARE\Brenmoor\Lumivox Receiver'
# The words typed, split at commas (the last one is completed; a trailing comma begins an empty
# one) | the candidates.
while IFS='|' read -r typed expected; do
  IFS=',' read -r -a words <<<"$typed"
  [ "${typed: -1}" != "," ] || words+=("")
  got=$(PATH=$prefix/bin:$PATH candidates "${words[@]}" | paste -sd ' ')
  [ "$got" = "$expected" ] || fail "completing '$typed': '$got', not '$expected'"
done <<TABLE
lumivoxctl,sc|scan
lumivoxctl,scan,|start stop
lumivoxctl,--v|--version
lumivox-reg,qu|query
lumivox-reg,add,KEY,/t,REG_DW|REG_DWORD
lumivox-reg,query,HKEY_L|HKEY_LOCAL_MACHINE\\
lumivox-reg,query,'HKLM\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM\\|$product\\PLM\\Tuning
lumivox-reg,query,'HKLM\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLR|$product\\PLRE $product\\PLRE\\DCD_0
lumivox-tray,|--help --version STOP
lumivox-objects,s|signal
lumivox-ui,--p|--pid
lumivox-ui,--pid,1,rc|rclick
lumivox-ui,ans|answer
TABLE
# The keys' candidates hold the backslashes and the blank of the product's key, however the word
# typed so far is quoted.
for typed in "'HKLM\\SOFTWARE\\Bren" '"HKLM\SOFTWARE\Bren' 'HKLM\\SOFTWARE\\Bren'; do
  PATH=$prefix/bin:$PATH candidates lumivox-reg query "$typed" | grep -qxF "$product" ||
    fail "completing lumivox-reg query $typed does not offer $product"
done

# A Tab does not make a registry where there is none, and still offers the product's keys.
LUMIVOX_REGISTRY=$work/none.sqlite PATH=$prefix/bin:$PATH candidates lumivox-reg query "'HKLM\\SOFTWARE\\B" |
  grep -qxF "$product" || fail "without a registry, completing a key does not offer $product"
[ ! -e "$work/none.sqlite" ] || fail "completing a key made a registry"

# What the user runs: the line typed with Tab in an interactive bash, read back word by word. The
# key goes in with its backslashes and its blank quoted, however the user began to quote it.
while IFS='|' read -r typed expected; do
  got=$("$source/tests/packaging/typed_line.py" "$completion/lumivox-reg" "$prefix/bin" \
    "$(printf '%b' "$typed")" | tr '\n' '|')
  [ "$got" = "lumivox-reg|query|$expected|" ] || fail "typing $typed ran '$got'"
done <<'TABLE'
lumivox-reg query 'HKLM\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM\\T\t|HKLM\SOFTWARE\Brenmoor\Lumivox Receiver\PLM\Tuning
lumivox-reg query "HKLM\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM\\T\t|HKLM\SOFTWARE\Brenmoor\Lumivox Receiver\PLM\Tuning
lumivox-reg query HKL\tSOFTWARE\\\\Brenmoor\\\\Lumivox\\ Receiver\\\\PLM\\\\T\t|HKLM\SOFTWARE\Brenmoor\Lumivox Receiver\PLM\Tuning
lumivox-reg query HKLM\\\\SOFTWARE\\\\Brenmoor\\\\Lumivox\\ Receiver\\\\PLS\t|HKLM\SOFTWARE\Brenmoor\Lumivox Receiver\PLSYSTRAY
TABLE
echo "install tree: ok"
