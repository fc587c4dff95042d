#!/usr/bin/env bash
# Makes the pictures of docs/images again: builds, runs the tests that photograph the Qt backend on
# private Xvfb displays (they keep their pictures in build/tests/pictures), and copies every kept
# picture to docs/images/. The tests check the pictures' pixels before they keep them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
rm -rf build/tests/pictures
ctest --test-dir build --output-on-failure --parallel "$(nproc)" -R 'Desktop|Picture|WholeSession.*Qt' >/dev/null
mkdir -p docs/images
cp build/tests/pictures/*.png docs/images/
ls docs/images
