#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need, when any is missing.
# Idempotent; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  libzvbi-dev
  libboost-dev
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  xvfb xauth trayer xdotool imagemagick x11-utils
  libxcb1-dev libxcb-xfixes0-dev dbus-daemon haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  python3-impacket tshark
  desktop-file-utils appstream bash-completion man-db lintian mmdebstrap
  binutils-mingw-w64-x86-64
  g++-mingw-w64-x86-64 mingw-w64-tools wine64 nsis
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "error: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# With recommends, as the machines the tests were written on have them (Qt's platform plugins
# and fonts among them).
$sudo apt-get install -y -qq "${missing[@]}"
