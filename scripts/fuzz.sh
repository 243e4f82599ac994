#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang-19 (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz, against the instrumented FFmpeg, fdk-aac, simdjson
# and RE2 of scripts/build-fuzz-deps.sh, and runs each one for SECONDS (default 60) over its seed
# corpus, its kept regression inputs and what earlier runs found. Prints each target's
# executions, coverage (libFuzzer's cov and ft) and corpus size; exits non-zero when a target
# finds a crash, a leak or undefined behaviour (the input is kept in build-fuzz/artifacts). A
# single allocation above 256 MB counts as a fault.
#
#   scripts/fuzz.sh [SECONDS]              one target after the other (CI: 60 s each)
#   scripts/fuzz.sh SECONDS parallel       all targets at once, one core each: the long run,
#                                          e.g. `scripts/fuzz.sh 1800 parallel` for 30 minutes
#   PELLOWIN_FUZZ_BUILD=DIR                build elsewhere
#   PELLOWIN_FUZZ_CORPUS=DIR               keep what the runs find there (default: DIR/corpus)
set -euo pipefail

seconds=${1:-60}
mode=${2:-sequential}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLOWIN_FUZZ_BUILD:-$root/build-fuzz}
corpora=${PELLOWIN_FUZZ_CORPUS:-$build/corpus}

fuzz_prefix=$(bash "$root/scripts/build-fuzz-deps.sh")
cmake -S "$root" -B "$build" -DPELLOWIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-19 -DPELLOWIN_STATIC_PREFIX="$fuzz_prefix" >/dev/null
# The targets are listed once, in tests/fuzz/CMakeLists.txt, which writes the list here.
mapfile -t targets <"$build/tests/fuzz/targets.txt"
cmake --build "$build" -j2 --target fuzz_seeds "${targets[@]/#/fuzz_}"

# Crash stacks with function names and lines rather than raw addresses.
ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
export ASAN_SYMBOLIZER_PATH

# Runs one target; its output goes to build-fuzz/fuzz_TARGET.log, ended by how long it ran.
fuzz_target() {
  local target=$1 corpus=$corpora/$1 log=$build/fuzz_$1.log started=$SECONDS status=0
  mkdir -p "$corpus" "$build/artifacts"
  local inputs=("$corpus" "$build/tests/fuzz/seeds/$target")
  local regressions=$root/tests/fuzz/regressions/$target
  if [ -d "$regressions" ]; then inputs+=("$regressions"); fi
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=256 \
    -artifact_prefix="$build/artifacts/$target-" "${inputs[@]}" >"$log" 2>&1 || status=$?
  echo "elapsed: $((SECONDS - started))" >>"$log"
  return "$status"
}

# Tells how the run of one target went, from its log; false when it found a fault.
report_target() {
  local target=$1 status=$2 log=$build/fuzz_$1.log
  if [ "$status" != 0 ]; then
    echo "fuzz_$target FOUND A FAULT; see $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" >&2 || tail -n 30 "$log" >&2
  fi
  local runs elapsed coverage
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  elapsed=$(sed -n 's/^elapsed: //p' "$log")
  # libFuzzer's last status line: "#N DONE cov: C ft: F corp: U/SIZE ...".
  coverage=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+' ||
    true)
  echo "fuzz_$target: ${runs:-?} executions in ${elapsed} s; ${coverage:-no coverage line}"
  [ "$status" = 0 ]
}

failed=0
if [ "$mode" = parallel ]; then
  echo "== ${#targets[@]} fuzz targets at once: ${seconds} s" >&2
  declare -A pids
  for target in "${targets[@]}"; do
    fuzz_target "$target" &
    pids[$target]=$!
  done
  for target in "${targets[@]}"; do
    status=0
    wait "${pids[$target]}" || status=$?
    report_target "$target" "$status" || failed=1
  done
else
  for target in "${targets[@]}"; do
    echo "== fuzz_$target: ${seconds} s" >&2
    status=0
    fuzz_target "$target" || status=$?
    report_target "$target" "$status" || failed=1
  done
fi
exit "$failed"
