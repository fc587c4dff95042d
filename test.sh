#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: in build/, then the whole suite again
# under AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/) and under ThreadSanitizer
# (build-tsan/). Every suite runs even when one before it failed; the exit status is non-zero when
# any failed.
#   ./test.sh [--quick] [ctest options]    --quick: build/ only, for a developer's own loop
set -euo pipefail
cd "$(dirname "$0")"

suites=(plain asan tsan)
ctest_options=()
for option in "$@"; do
  if [ "$option" = --quick ]; then suites=(plain); else ctest_options+=("$option"); fi
done

scripts/install-deps.sh

# A report fails the process that made it, in any program a test starts; the suppressions name only
# third-party libraries.
suppressions="$PWD/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$suppressions/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$suppressions/tsan.supp:print_suppressions=0:halt_on_error=1:second_deadlock_stack=1"

failed=()
failed_tests=()
for suite in "${suites[@]}"; do
  if [ "$suite" = plain ]; then
    directory=build
    scripts/build.sh
  else
    directory="build-$suite"
    echo "== $suite: the whole suite under the sanitizer, in $directory/"
    scripts/build.sh "$suite"
  fi
  if ! ctest --test-dir "$directory" --output-on-failure --parallel "$(nproc)" --timeout 300 \
    "${ctest_options[@]}"; then
    failed+=("$suite")
    # Named again at the very end, where a long log is read first.
    while IFS= read -r line; do
      failed_tests+=("$suite: ${line#*:}")
    done < <(cat "$directory/Testing/Temporary/LastTestsFailed.log" 2>/dev/null)
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  for test in "${failed_tests[@]}"; do echo "test.sh: failed: $test" >&2; done
  echo "test.sh: failing suites: ${failed[*]}" >&2
  exit 1
fi
