#!/usr/bin/env bash
# Installs what is missing, builds, sets up a demo installation under ./demo and runs the controller
# in it: the Qt tray on a desktop, the headless backend with its state printed otherwise.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
exec scripts/demo.sh "$@"
