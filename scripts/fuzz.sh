#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang-19 (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each one for SECONDS (default 60) over its
# seed corpus, its kept regression inputs and what earlier runs found. Prints each target's
# executions; exits non-zero when a target finds a crash, a leak or undefined behaviour (the input
# is kept in build-fuzz/artifacts). A single allocation above 256 MB counts as a fault.
#
#   scripts/fuzz.sh [SECONDS]          PELLOWIN_FUZZ_BUILD=DIR to build elsewhere
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLOWIN_FUZZ_BUILD:-$root/build-fuzz}

static_prefix=$(bash "$root/scripts/build-static-deps.sh")
cmake -S "$root" -B "$build" -DPELLOWIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-19 -DPELLOWIN_STATIC_PREFIX="$static_prefix" >/dev/null
# The targets are listed once, in tests/fuzz/CMakeLists.txt, which writes the list here.
mapfile -t targets <"$build/tests/fuzz/targets.txt"
cmake --build "$build" -j2 --target fuzz_seeds "${targets[@]/#/fuzz_}"

# Crash stacks with function names and lines rather than raw addresses.
ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
export ASAN_SYMBOLIZER_PATH

failed=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus" "$build/artifacts"
  log=$build/fuzz_$target.log
  echo "== fuzz_$target: ${seconds} s" >&2
  inputs=("$corpus" "$build/tests/fuzz/seeds/$target")
  regressions=$root/tests/fuzz/regressions/$target
  if [ -d "$regressions" ]; then inputs+=("$regressions"); fi
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=256 \
    -artifact_prefix="$build/artifacts/$target-" "${inputs[@]}" >"$log" 2>&1; then
    failed=1
    echo "fuzz_$target FOUND A FAULT; see $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" >&2 || tail -n 30 "$log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$target: ${runs:-?} executions in ${seconds} s"
done
exit "$failed"
