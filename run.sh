#!/usr/bin/env bash
# Installs what is missing, builds, sets up a demo installation under ./demo and runs the controller
# in it: the Qt tray on a desktop, the headless backend with its state printed otherwise.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
if ! scripts/build.sh; then
  # Another part of the tree may be half-way through a change; the demo needs only these.
  echo "run.sh: the full build failed; building the controller and the demo's programs alone" >&2
  cmake --build build --parallel "$(nproc)" --target lumivox-tray lumivox-reg lumivox-ui
  cmake --build build --parallel "$(nproc)" --target lvox_rcvr_exe || true
fi
exec scripts/demo.sh "$@"
