#!/usr/bin/env bash
# Builds the Linux suite with sanitizers in a build tree of its own and runs it through CTest;
# any sanitizer report fails the test that caused it. Prints the build's and the tests' times.
#
#   scripts/sanitizers.sh thread    ThreadSanitizer, in build-tsan
#   scripts/sanitizers.sh address   AddressSanitizer (with LeakSanitizer) and
#                                   UndefinedBehaviorSanitizer, in build-asan
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
  thread)
    build=build-tsan sanitize=thread
    # Mesa's software renderer is not instrumented: its own locking looks like races.
    export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
    # Its dlopen and dlclose rescan every loaded library, and SDL's ALSA device scan, which the
    # program's exit joins, makes a pair of them per function of the ALSA configuration: an
    # exit takes seconds. Six times the 3 s bound stays below the stream's 30 s time limit that
    # the bound guards against.
    export PELLOWIN_TEST_EXIT_SCALE=6
    ;;
  address)
    build=build-asan sanitize=address,undefined
    export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp ${LSAN_OPTIONS:-}"
    ;;
  *)
    echo "usage: $0 thread|address" >&2
    exit 2
    ;;
esac

start=$SECONDS
static_prefix=$(bash scripts/build-static-deps.sh)
cmake -S . -B "$build" -DPELLOWIN_SANITIZE="$sanitize" -DPELLOWIN_STATIC_PREFIX="$static_prefix"
cmake --build "$build" -j2
echo "== $sanitize build: $((SECONDS - start)) s"
start=$SECONDS
status=0
ctest --test-dir "$build" --output-on-failure -j2 || status=$?
echo "== $sanitize tests: $((SECONDS - start)) s"
exit "$status"
