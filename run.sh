#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
#
# The controller does not exist yet; until it does, this shows the most useful thing that does: the
# platform's kernel-object namespace, with a named event created, signalled and waited on through
# lumivox-objects.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
exec scripts/demo.sh
