#!/usr/bin/env bash
# Makes the pictures of docs/images again: builds, runs the tests that photograph the Qt backend on
# private Xvfb displays (they keep their pictures in build/tests/pictures), and copies the kept
# pictures that README.md and docs/*.md show to docs/images/ (the tests keep more, to look at when
# one fails). The tests check the pictures' pixels before they keep them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
rm -rf build/tests/pictures
ctest --test-dir build --output-on-failure --parallel "$(nproc)" -R 'Desktop|Picture|WholeSession.*Qt' >/dev/null
mkdir -p docs/images
shown=$(grep -oh 'images/[A-Za-z0-9_.-]*\.png' README.md docs/*.md | sed 's|.*/||' | sort -u)
missing=()
for picture in $shown; do
  if [ -f "build/tests/pictures/$picture" ]; then
    cp "build/tests/pictures/$picture" docs/images/
  else
    missing+=("$picture")
  fi
done
ls docs/images
[ ${#missing[@]} -eq 0 ] || { echo "pictures.sh: no test made ${missing[*]}" >&2; exit 1; }
scripts/check_docs.py
