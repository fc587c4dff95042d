#!/usr/bin/env bash
# demo_setup_test.sh SOURCE_DIR BUILD_DIR WORK_DIR: sets the demo up as ./run.sh does (without
# running the controller) in a directory whose name has a space, pastes the line it prints into a
# shell that knows nothing of the demo, and runs the README's registry query there.
set -euo pipefail
source_dir=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
demo="$work/the demo"

fail() { echo "FAIL: $*" >&2; exit 1; }

LUMIVOX_BUILD_DIR=$build LUMIVOX_DEMO_DIR=$demo "$source_dir/scripts/demo.sh" --setup-only \
  >"$work/out.txt" || fail "demo.sh --setup-only failed: $(cat "$work/out.txt")"
[ -f "$demo/registry.sqlite" ] || fail "the demo has no registry"
line=$(grep '^  export LUMIVOX_REGISTRY=' "$work/out.txt") ||
  fail "demo.sh prints no line to paste: $(cat "$work/out.txt")"

# The README's query, word for word, in a shell with none of the demo's variables but the line.
key=$(grep -m1 "^key='HKLM" "$source_dir/README.md") || fail "the README sets no key to query"
answer=$(env -u LUMIVOX_REGISTRY -u LUMIVOX_RUNTIME_DIR HOME="$work/home" \
  XDG_CONFIG_HOME="$work/home/.config" bash -c "$line
$key
lumivox-reg query \"\$key\\PLM\" /v FullPath
[ \"\$(command -v lumivox-reg)\" = \"$build/bin/lumivox-reg\" ] || echo 'not the build'\"s lumivox-reg\"
[ \"\$LUMIVOX_RUNTIME_DIR\" = \"$demo/run\" ] || echo 'another runtime directory'
") || fail "the pasted line and the README's query failed: $answer"
grep -F "    FullPath    REG_SZ    $demo/install" <<<"$answer" >/dev/null ||
  fail "the query does not show the demo's FullPath: $answer"
if grep -e 'not the build' -e 'another runtime' <<<"$answer" >/dev/null; then fail "$answer"; fi
[ ! -e "$work/home" ] || fail "the query made $(find "$work/home")"

# The README shows the line demo.sh prints (with the demo's own paths in place of its words).
grep -F 'export LUMIVOX_REGISTRY=' "$source_dir/README.md" >/dev/null ||
  fail "the README does not show the line to paste"

# Three recordings made by the real broadcaster, and the antenna's plan naming them; the other
# signal sources keep their made-up broadcasters.
install="$demo/install"
for recording in lvxa.ts lvxn.ts teletext-only.raw; do
  [ -s "$install/signals/$recording" ] || fail "the demo has no recording $recording"
done
for wanted in "5 = recording signals/lvxa.ts" "9 = recording signals/lvxn.ts" \
  "21 = recording signals/teletext-only.raw" "[Channels 1]" "12 = LVXC 300 80"; do
  grep -Fx "$wanted" "$install/LvoxRcvr.ini" >/dev/null ||
    fail "the demo's LvoxRcvr.ini lacks \"$wanted\": $(cat "$install/LvoxRcvr.ini")"
done
# Marked by an old time, which a recording made again would not keep.
touch -d '2001-01-01' "$install/signals/lvxa.ts"
echo "LVXA     5  4660" >"$install/CONFIG/brdcstr.cfg"

# Set up again, as ./run.sh may be run at any time: the same values.
LUMIVOX_BUILD_DIR=$build LUMIVOX_DEMO_DIR=$demo "$source_dir/scripts/demo.sh" --setup-only \
  >"$work/again.txt" || fail "demo.sh --setup-only failed the second time"
grep -F "$line" "$work/again.txt" >/dev/null || fail "the second set-up prints another line"
[ "$(stat -c %Y "$install/signals/lvxa.ts")" = "$(date -d '2001-01-01' +%s)" ] ||
  fail "the second set-up made the recordings again"
[ -f "$install/CONFIG/brdcstr.cfg" ] || fail "the second set-up removed the table of the same plan"
echo "ok"
