#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/, every library under test instrumented,
# and runs each for the given time on its corpus (fuzz/<area>/corpus), which it reads and leaves
# as it is. New inputs collect in build-fuzz/fuzz-work/<fuzzer>/; an input that finds a fault is
# left in build-fuzz/fuzz-findings/: mend the fault and add the input to the fuzzer's corpus, which
# every test run replays.
#   scripts/fuzz.sh [seconds per fuzzer, 60] [fuzzer...]    (default: every fuzzer)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

generator=()
[ -f build-fuzz/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLV_BUILD_FUZZERS=ON \
  -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target lv_fuzzers

findings="$PWD/build-fuzz/fuzz-findings"
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$PWD/sanitizers/lsan.supp"
export UBSAN_OPTIONS="suppressions=$PWD/sanitizers/ubsan.supp:print_stacktrace=1:halt_on_error=1"
failed=()
while read -r name corpus; do
  if [ $# -ne 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  work="build-fuzz/fuzz-work/$name"
  mkdir -p "$work"
  echo "== $name: $seconds s"
  if ! "build-fuzz/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$work" "$corpus"; then
    failed+=("$name")
  fi
done <build-fuzz/fuzz/corpora.txt

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: faults found by ${failed[*]}; the inputs are in $findings" >&2
  exit 1
fi
