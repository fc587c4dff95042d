#!/usr/bin/env bash
# Sets up the demo installation and runs lumivox-tray in it.
#
# Everything lives under ./demo (ignored by git): the installation directory with the stand-ins
# that are built, a registry of its own with the values the controller reads, and a runtime
# directory of its own, so the demo never meets a controller the user runs elsewhere. Running it
# again rewrites the same values. With DISPLAY (or WAYLAND_DISPLAY) the Qt tray shows the icon;
# without, the headless backend prints every change of the state on the terminal.
#   LUMIVOX_DEMO_SECONDS=N  ends the controller after N seconds (CI=true: 10 unless set).
#   LUMIVOX_BUILD_DIR=DIR   takes the programs from DIR/bin instead of build/bin.
#   LUMIVOX_DEMO_DIR=DIR    sets the demo up in DIR instead of ./demo (the tests do).
#   --setup-only            sets up and prints the lines to paste, and runs no controller.
set -euo pipefail
setup_only=false
case "${1:-}" in
  "") ;;
  --setup-only) setup_only=true ;;
  *) echo "demo.sh: unknown argument '$1' (only --setup-only)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${LUMIVOX_BUILD_DIR:-$root/build}
[ -d "$build_dir" ] || { echo "demo.sh: $build_dir does not exist (run ./run.sh)" >&2; exit 1; }
bin=$(cd "$build_dir" && pwd)/bin
demo=${LUMIVOX_DEMO_DIR:-$root/demo}
install_dir=$demo/install

for program in lumivox-tray lumivox-reg; do
  [ -x "$bin/$program" ] || { echo "demo.sh: $bin/$program is not built (run ./run.sh)" >&2; exit 1; }
done

mkdir -p "$install_dir/CONFIG" "$demo/config"
mkdir -p -m 0700 "$demo/run"
chmod 0700 "$demo/run"
export LUMIVOX_RUNTIME_DIR=$demo/run
export LUMIVOX_REGISTRY=$demo/registry.sqlite
export XDG_CONFIG_HOME=$demo/config

# The stand-ins under their Windows names; links, so that they find their libraries.
stand_ins=()
for program in LvoxRcvr.exe Quality.exe LaunchLog.exe Upgrade.exe VBISRV32.exe; do
  if [ -x "$bin/$program" ]; then
    ln -sfn "$bin/$program" "$install_dir/$program"
    stand_ins+=("$program")
  fi
done

# The decoding software's signal-source setup programs, a decoder settings file and a channel plan
# per signal source, so that Signal Source ... and a new scan find other broadcasters.
for program in WC200/mcstup32.exe WC200/mcstup16.exe ICASTDCD/setupcas.exe; do
  [ -x "$bin/$program" ] || continue
  mkdir -p "$install_dir/${program%/*}"
  ln -sfn "$bin/$program" "$install_dir/$program"
  stand_ins+=("$program")
done
# The settings files and the registry values of an installation (the same files an installed
# controller sets itself up from on its first run): the decoder settings, the receiver's channel
# plan per signal source (antenna, cable, satellite), the start 5 s after launch, the launcher list
# that logs every switch to launcher.log, the upgrade program that says what it would install, and
# the quality meter on a double click on the tray icon.
installation=$root/packaging/installation
for settings in icastdcd.ini LvoxRcvr.ini; do
  [ -f "$install_dir/$settings" ] || cp "$installation/$settings" "$install_dir/$settings"
done

signal_text="No real signals: lumivox-broadcast is not built."
# Real signals on the antenna, made by the broadcaster program: LVXA clean on channel 5, LVXN
# noisy on channel 9, and teletext without a data service on channel 21, so that a scan finds two
# broadcasters and the reception statistics count files really received. Cable and satellite keep
# their made-up broadcasters. Recordings that are there already are kept.
if [ -x "$bin/lumivox-broadcast" ]; then
  signals=$install_dir/signals
  mkdir -p "$signals/LVXA" "$signals/LVXN"
  [ -f "$signals/LVXA/welcome.txt" ] || {
    printf 'Welcome to the Lumivox demo: this file came over the air, on channel 5.\n' \
      >"$signals/LVXA/welcome.txt"
    head -c 20000 /dev/urandom >"$signals/LVXA/picture.bin"
    printf 'The noisy broadcaster of channel 9 sends this file.\n' >"$signals/LVXN/news.txt"
    head -c 8000 /dev/urandom >"$signals/LVXN/data.bin"
  }
  broadcast() {
    local output=$1
    shift
    [ -f "$output" ] && return 0
    "$bin/lumivox-broadcast" --output "$output.part" "$@" >/dev/null &&
      mv "$output.part" "$output" ||
      { echo "demo.sh: lumivox-broadcast could not make $output" >&2; exit 1; }
  }
  broadcast "$signals/lvxa.ts" --format ts --seconds 120 --acronym LVXA --network-id 4660 \
    --files "$signals/LVXA" --stream-bytes-per-second 4030
  broadcast "$signals/lvxn.ts" --format ts --seconds 120 --acronym LVXN --network-id 8738 \
    --files "$signals/LVXN" --bit-error-rate 0.0002
  broadcast "$signals/teletext-only.raw" --format raw --seconds 4 --acronym '' --network-id 13107
  # The plan of the antenna names the recordings; the other sources' plans stay as installed.
  plan=$(
    printf '%s\n' "; The demo's receiver: real signals on the antenna, made-up broadcasters on" \
      "; cable and satellite. A channel is listened to long enough for a service header." \
      "[Scan]" "ChannelMs = 600" "[Channels]" "5 = recording signals/lvxa.ts" \
      "9 = recording signals/lvxn.ts" "21 = recording signals/teletext-only.raw"
    sed -n '/^\[Channels [0-9]*\]/,$p' "$installation/LvoxRcvr.ini"
  )
  signal_text="Real signals: a scan on the antenna finds LVXA (channel 5) and the noisy LVXN (channel 9)
on the recordings in $signals; received files land in $install_dir/RECEIVED/<acronym>/."
  if [ "$plan" != "$(cat "$install_dir/LvoxRcvr.ini")" ]; then
    printf '%s\n' "$plan" >"$install_dir/LvoxRcvr.ini"
    # A table from another plan names broadcasters that are not there: the receiver scans anew.
    rm -f "$install_dir/CONFIG/brdcstr.cfg"
  fi
fi
# The directory as a .reg string spells it, then as sed's replacement text.
full_path=$(printf '%s' "$install_dir" | sed 's/[\\"]/\\&/g' | sed 's/[\\&|]/\\&/g')
sed "s|@FULLPATH@|$full_path|g" "$installation/registry-defaults.reg" >"$demo/registry-defaults.reg"
"$bin/lumivox-reg" import "$demo/registry-defaults.reg" >/dev/null

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export LUMIVOX_UI=qt
  where="Look at your desktop's tray: the Lumivox logo crossed out in red is the stopped receiver.
Right-click it for the menu; every item stays grayed until the first start attempt has ended."
else
  export LUMIVOX_UI=headless LUMIVOX_UI_TRACE=1
  where="No display: the headless backend prints the state as it changes (lines \"lumivox-ui: ...\").
Drive it from another terminal, for example:
  LUMIVOX_RUNTIME_DIR=$demo/run $bin/lumivox-ui rclick menu dismiss"
fi

# The line that gives another terminal the demo's registry, runtime directory and programs, so that
# the README's commands (lumivox-reg query ..., lumivoxctl status) work on this demo as printed.
paste_line="export LUMIVOX_REGISTRY=$(printf %q "$LUMIVOX_REGISTRY") LUMIVOX_RUNTIME_DIR=$(printf %q "$LUMIVOX_RUNTIME_DIR") PATH=$(printf %q "$bin"):\"\$PATH\""

cat <<TEXT
Lumivox demo installation
  installation directory (FullPath): $install_dir
  stand-ins linked there:            ${stand_ins[*]:-(none built yet)}
  registry:                          $LUMIVOX_REGISTRY (StartupDelay 5 s)
  runtime directory:                 $LUMIVOX_RUNTIME_DIR
$where
The automatic start is armed for 5 s after launch. Ctrl+C ends the controller as a session end does.
A double click on the icon opens the quality meter; after
  LUMIVOX_RUNTIME_DIR=$demo/run $bin/lumivoxctl announce-upgrade
(once the menu has been opened) the menu's Upgrade item starts the upgrade program. The launcher
list logs the receiver's starts and stops to $install_dir/launcher.log.
$signal_text
To use the README's commands on this demo from another terminal, paste this line there first:
  $paste_line
TEXT
$setup_only && exit 0

seconds=${LUMIVOX_DEMO_SECONDS:-}
[ -z "$seconds" ] && [ "${CI:-}" = true ] && seconds=10

"$bin/lumivox-tray" </dev/null &
tray=$!
stop() { kill -TERM "$tray" 2>/dev/null || true; }
trap stop INT TERM
if [ -n "$seconds" ]; then
  ( sleep "$seconds"; kill -TERM "$tray" 2>/dev/null || true ) &
fi
# A wait that a trapped signal breaks off returns at once with 128 + the signal, not with the
# controller's status: wait until it has ended, then ask for its status once more.
while kill -0 "$tray" 2>/dev/null; do wait "$tray" 2>/dev/null || true; done
status=0
wait "$tray" || status=$?
# A controller that found one already running in $demo/run has said so itself, just above.
echo "lumivox-tray ended with exit code $status."
exit "$status"
