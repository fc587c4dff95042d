#!/usr/bin/env bash
# debian_packages_test.sh SOURCE_DIR WORK_DIR: builds the Debian packages, checks them with
# lintian, installs them with apt into a clean Debian root (mmdebstrap) and starts the installed
# controller there, headless, with an empty registry: its first run sets up the user's receiver
# installation from the installed stand-ins, and the automatic start brings the installed stand-in
# receiver up. Exit 77 (skipped) where it cannot run: not root, or a tool missing.
set -euo pipefail
source=$1
work=$2

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "needs root for the clean root's chroot"
for tool in mmdebstrap lintian unshare chroot; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

mkdir -p "$work"
packages=$("$source/scripts/package.sh" "$work/build")
for name in lumivox libplshared1 libplshared-dev; do
  grep -q "/${name}_[^/]*\.deb$" <<<"$packages" || fail "no $name package among: $packages"
done
errors=$(lintian --tag-display-limit 0 $packages 2>&1 | grep '^E: ' || true)
[ -z "$errors" ] || fail "lintian: $errors"

# The controller's dependencies are computed from its libraries, not written by hand.
depends=$(dpkg-deb -f "$(grep '/lumivox_' <<<"$packages")" Depends)
for needed in libplshared1 libqt6widgets6 libstdc++6; do
  grep -q "$needed" <<<"$depends" || fail "lumivox does not depend on $needed: $depends"
done

root=$work/root
rm -rf "$root"
debs=()
for deb in $packages; do debs+=("$deb"); done
mmdebstrap --quiet --variant=apt --mode=root \
  --customize-hook="copy-in ${debs[*]} /tmp" \
  --customize-hook='chroot "$1" sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/*.deb"' \
  bookworm "$root" >"$work/mmdebstrap.log" 2>&1 || fail "installing the packages failed: $(tail -20 "$work/mmdebstrap.log")"

# A session in the clean root: /proc for the programs, everything else of their own.
cat >"$root/tmp/session.sh" <<'SESSION'
set -eu
export HOME=/root LUMIVOX_UI=headless LUMIVOX_RUNTIME_DIR=/tmp/lumivox-run LUMIVOX_TIME_SCALE=0.1
unset XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY
lumivox-tray </dev/null >/tmp/tray.log 2>&1 &
tray=$!
trap 'lumivoxctl close --force >/dev/null 2>&1; kill -KILL $tray 2>/dev/null || true' EXIT
status=0
# The control socket comes with the frame.
for _ in $(seq 100); do
  [ -S "$LUMIVOX_RUNTIME_DIR/ui/headless-$tray.sock" ] && break
  sleep 0.1
done
lumivox-ui --pid "$tray" "wait icon 131 30000" >/tmp/ui.log 2>&1 || status=1
lumivox-reg query 'HKLM\SOFTWARE\Brenmoor\Lumivox Receiver\PLM' /v FullPath >/tmp/fullpath.log 2>&1 || status=1
lumivoxctl status >/tmp/status.log 2>&1 || status=1
exit $status
SESSION
# Whatever the session left running in the clean root ends with it.
end_root_processes() {
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && kill -KILL "${process#/proc/}" 2>/dev/null
  done
  return 0
}
trap end_root_processes EXIT
if ! unshare --mount --fork sh -c "mount -t proc proc '$root/proc' && chroot '$root' sh /tmp/session.sh"; then
  for log in tray ui fullpath status; do
    echo "--- $log"; cat "$root/tmp/$log.log" 2>/dev/null || true
  done
  fail "the installed controller did not start the installed receiver"
fi
grep -q "/root/.local/share/lumivox/receiver" "$root/tmp/fullpath.log" ||
  fail "FullPath is not the user's installation: $(cat "$root/tmp/fullpath.log")"
[ -L "$root/root/.local/share/lumivox/receiver/LvoxRcvr.exe" ] ||
  fail "the user's installation does not link the installed receiver"
echo "debian packages: ok"
