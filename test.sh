#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: in build/, then the whole suite again
# under AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/) and under ThreadSanitizer
# (build-tsan/), and then the suites that are not Linux's alone as Windows programs under Wine
# (build-win/, scripts/build-windows.sh). Every suite runs even when one before it failed; the exit
# status is non-zero when any failed.
# Many tests start several programs with time running twenty times as fast, and a sanitizer slows
# each of them several times over, so the sanitizer suites run half as many tests at once, with time
# going five times as fast instead of twenty (LUMIVOX_TEST_TIME_SCALE, unless it is set). A test
# that fails among the others is run once more on its own: one that then passes does not fail the
# suite but is named at the end as having failed under load, so that it gets looked at. A process
# that the tests started and that still runs after a ctest run fails the suite too: it is named
# and killed.
#   ./test.sh [--quick | --windows] [ctest options]
#     --quick: build/ only, for a developer's own loop; --windows: the Windows suite alone
set -euo pipefail
cd "$(dirname "$0")"

suites=(plain asan tsan windows)
ctest_options=()
for option in "$@"; do
  case "$option" in
    --quick) suites=(plain) ;;
    --windows) suites=(windows) ;;
    *) ctest_options+=("$option") ;;
  esac
done

scripts/install-deps.sh

# A report fails the process that made it, in any program a test starts; the suppressions name only
# third-party libraries.
suppressions="$PWD/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$suppressions/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$suppressions/tsan.supp:print_suppressions=0:halt_on_error=1:second_deadlock_stack=1"

# The Windows suite's Wine: its server and services are started before ctest, outside the run's
# mark, and persist through it, so that no test's process starts them and hands them ctest's
# output pipe (ctest would wait for them); ending the server ends them all. A server that an earlier
# run or a developer left in this tree's prefix is ended first.
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all
stop_wine() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
start_wine() {
  stop_wine
  wineserver -p && wineboot -i >/dev/null 2>&1
}

# The tests that the last ctest run in directory $1 failed, one name a line.
last_failed() { sed 's/^[^:]*://' "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true; }

# Every process a ctest run starts carries this mark in its environment, the programs its tests
# start too (and the programs those start), wherever they were installed.
run_mark="$$.$(date +%s%N)"

# The processes still running that a ctest run started: those with the mark, and any whose program
# lies in one of this tree's build directories. One "PID COMMAND LINE" a line.
running_from_the_suite() {
  {
    grep -lzx "LUMIVOX_TEST_RUN=$run_mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
    find /proc/[0-9]*/exe -maxdepth 0 -lname "$PWD/build*/*" 2>/dev/null | cut -d/ -f3
  } | sort -un | while read -r pid; do
    [ "$pid" = $$ ] && continue
    command_line="$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" || continue
    [ -n "$command_line" ] && echo "$pid $command_line"
  done
}

# Fails loudly when the suite $1 left a process running, naming each, and kills them. What was
# still ending as ctest returned is given a moment first.
check_nothing_left_running() {
  [ -z "$(running_from_the_suite)" ] && return 0
  sleep 2
  local left pid command_line
  left="$(running_from_the_suite)"
  [ -z "$left" ] && return 0
  while read -r pid command_line; do
    echo "test.sh: $1: still running after the tests, killed: $pid $command_line" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done <<<"$left"
  return 1
}

failed=()
failed_tests=()
passed_alone=()
left_running=()
for suite in "${suites[@]}"; do
  jobs="$(nproc)"
  if [ "$suite" = plain ]; then
    directory=build
    scripts/build.sh
  elif [ "$suite" = windows ]; then
    directory=build-win
    jobs=$(((jobs + 1) / 2))
    echo "== windows: the portable suites as Windows programs under Wine, in $directory/"
    scripts/build-windows.sh
    start_wine
  else
    directory="build-$suite"
    jobs=$(((jobs + 1) / 2))
    echo "== $suite: the whole suite under the sanitizer, in $directory/"
    scripts/build.sh "$suite"
  fi
  time_scale="${LUMIVOX_TEST_TIME_SCALE:-}"
  if [ "$suite" != plain ] && [ -z "$time_scale" ]; then time_scale=0.2; fi
  ctest_run=(env LUMIVOX_TEST_TIME_SCALE="$time_scale" LUMIVOX_TEST_RUN="$run_mark"
    ctest --test-dir "$directory" --output-on-failure --timeout 300 "${ctest_options[@]}")
  passed=true
  "${ctest_run[@]}" --parallel "$jobs" || passed=false
  [ "$suite" = windows ] && stop_wine
  check_nothing_left_running "$suite" || left_running+=("$suite")
  if $passed; then continue; fi
  mapfile -t first_failures < <(last_failed "$directory")
  echo "== $suite: running the ${#first_failures[@]} failed test(s) again, one at a time"
  passed=true
  [ "$suite" = windows ] && start_wine
  "${ctest_run[@]}" --rerun-failed --parallel 1 || passed=false
  [ "$suite" = windows ] && stop_wine
  check_nothing_left_running "$suite" || left_running+=("$suite")
  if $passed; then
    for test in "${first_failures[@]}"; do passed_alone+=("$suite: $test"); done
    continue
  fi
  failed+=("$suite")
  # Named again at the very end, where a long log is read first.
  while IFS= read -r test; do failed_tests+=("$suite: $test"); done < <(last_failed "$directory")
done

for test in "${passed_alone[@]}"; do echo "test.sh: failed under load, passed alone: $test" >&2; done
for suite in "${left_running[@]}"; do
  echo "test.sh: $suite: tests left processes running (named above with \"still running\")" >&2
done
if [ ${#failed[@]} -ne 0 ] || [ ${#left_running[@]} -ne 0 ]; then
  for test in "${failed_tests[@]}"; do echo "test.sh: failed: $test" >&2; done
  echo "test.sh: failing suites: $(printf '%s\n' "${failed[@]}" "${left_running[@]}" | sort -u | xargs)" >&2
  exit 1
fi
