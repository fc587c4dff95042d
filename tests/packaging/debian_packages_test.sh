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
for tool in mmdebstrap lintian chroot; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

mkdir -p "$work"
packages=$("$source/scripts/package.sh" "$work/build")
for name in lumivox libplshared1 libplshared-dev; do
  grep -q "/${name}_[^/]*\.deb$" <<<"$packages" || fail "no $name package among: $packages"
done
# lintian, with the pedantic and informational tags: no error, no warning, and none of the tags
# that name what the packages are built to avoid (unhardened binaries, ldconfig in maintainer
# scripts, sections strip leaves, words the spelling check takes for misspelt, a library without
# a symbols file).
# With --fail-on none its exit status says whether lintian itself could check the packages.
lintian --pedantic --display-info --tag-display-limit 0 --fail-on none $packages >"$work/lintian.log" 2>&1 ||
  fail "lintian could not check the packages: $(cat "$work/lintian.log")"
unwanted='hardening-no-bindnow|hardening-no-fortify-functions|maintscript-calls-ldconfig|binary-has-unneeded-section|spelling-error-in-binary|no-symbols-control-file'
findings=$(grep -E "^[EW]: |^[A-Z]: [^ ]+ ($unwanted)( |$)" "$work/lintian.log" || true)
[ -z "$findings" ] || fail "lintian: $findings"

# lumivox's libraries are private: it ships no shlibs. libplshared1 ships shlibs and symbols for
# its public library alone, and liblvplatform lies in the private folder.
lumivox_deb=$(grep '/lumivox_' <<<"$packages")
plshared_deb=$(grep '/libplshared1_' <<<"$packages")
! dpkg-deb --info "$lumivox_deb" shlibs >/dev/null 2>&1 || fail "lumivox ships a shlibs file"
[ "$(dpkg-deb --info "$plshared_deb" shlibs)" = "libplshared 1 libplshared1 (>= $(dpkg-deb -f "$plshared_deb" Version))" ] ||
  fail "libplshared1's shlibs: $(dpkg-deb --info "$plshared_deb" shlibs)"
[ "$(dpkg-deb --info "$plshared_deb" symbols | grep -c '^[^ *]')" -eq 1 ] ||
  fail "libplshared1's symbols file is not of libplshared.so.1 alone"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
public_libraries=$(for deb in "$plshared_deb" "$lumivox_deb"; do dpkg-deb -c "$deb"; done |
  awk '{print $6}' | grep "^\./usr/lib/$multiarch/[^/]*\.so" | sort | tr '\n' ' ' || true)
[ "$public_libraries" = "./usr/lib/$multiarch/libplshared.so.1 ./usr/lib/$multiarch/libplshared.so.1.0.0 " ] ||
  fail "libraries in the public folder: $public_libraries"

# The controller's dependencies are computed from its libraries, not written by hand.
depends=$(dpkg-deb -f "$(grep '/lumivox_' <<<"$packages")" Depends)
for needed in libplshared1 libqt6widgets6 libstdc++6 libzvbi0; do
  grep -q "$needed" <<<"$depends" || fail "lumivox does not depend on $needed: $depends"
done
# GNOME shows the tray icon through its AppIndicator extension alone.
grep -q "gnome-shell-extension-appindicator" <<<"$(dpkg-deb -f "$lumivox_deb" Recommends)" ||
  fail "lumivox does not recommend GNOME's AppIndicator host: $(dpkg-deb -f "$lumivox_deb" Recommends)"

root=$work/root
# A run that was killed may have left the root's /proc mounted; rm must not go into it.
umount --lazy "$root/proc" 2>/dev/null || true
! mountpoint -q "$root/proc" 2>/dev/null || fail "$root/proc stays mounted"
rm -rf "$root"
debs=()
for deb in $packages; do debs+=("$deb"); done
mmdebstrap --quiet --variant=apt --mode=root \
  --customize-hook="copy-in ${debs[*]} /tmp" \
  --customize-hook='chroot "$1" sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/*.deb"' \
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
# Whatever the session left running in the clean root ends with it, and so does the root's /proc.
end_root_session() {
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && kill -KILL "${process#/proc/}" 2>/dev/null
  done
  umount "$root/proc" 2>/dev/null || true
  return 0
}
trap end_root_session EXIT
# /proc is mounted into the root in this mount namespace, not a new one: unshare --mount makes the
# mounts private from / down, which fails where / is no mount point (a chroot, many containers:
# "cannot change root filesystem propagation"), and with --propagation unchanged a mount made
# below a shared / would reach the outer namespace and outlive the new one. Here the trap unmounts
# it, and a root left mounted by a killed run is unmounted before it is removed (above).
mount -t proc proc "$root/proc" || fail "cannot mount /proc in the clean root"
if ! chroot "$root" sh /tmp/session.sh; then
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
