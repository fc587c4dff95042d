#!/usr/bin/env bash
# What ./run.sh shows until the controller exists.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "The tray controller is not built yet; showing the platform layer instead."
echo "Runtime directory: ${LUMIVOX_RUNTIME_DIR:-default (see ARCHITECTURE.md section 2)}"
if [ -x build/bin/lumivox-objects ]; then
  build/bin/lumivox-objects --help || true
  build/bin/lumivox-objects list
else
  echo "lumivox-objects is not built yet either."
fi
