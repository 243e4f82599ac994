#!/usr/bin/env bash
# Installs what is missing, checks the sources' formatting, builds everything and runs every
# test: the Linux suite, the same suite under AddressSanitizer with UndefinedBehaviorSanitizer and
# then under ThreadSanitizer (scripts/sanitizers.sh), the fuzz targets for a minute each, the
# Debian package (installed and tested when run as root), then the Windows build (its
# dependencies built once from Debian's source packages and cached) with its tests under Wine.
# Prints each part's time. The Linux builds link the slim static FFmpeg and SDL2 of
# scripts/build-static-deps.sh, built once and cached.
# `scripts/test.sh linux` runs the Linux suite alone.
set -euo pipefail
cd "$(dirname "$0")/.."

timed() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  "$@"
  echo "=== $name: $((SECONDS - start)) s"
}

# Any difference from the repo's .clang-format (Debian 12's clang-format 14) fails.
format_check() {
  git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror
}

linux_suite() {
  local static_prefix
  static_prefix=$(bash scripts/build-static-deps.sh)
  cmake -S . -B build -DPELLOWIN_STATIC_PREFIX="$static_prefix"
  cmake --build build -j "$(nproc)"
  ctest --test-dir build --output-on-failure -j 4
}

if [ "${1:-}" = linux ]; then
  timed "install" bash scripts/install-deps.sh
  timed "Linux build and tests" linux_suite
  exit 0
fi
timed "install" bash scripts/install-deps.sh windows
timed "format check" format_check
timed "Linux build and tests" linux_suite
timed "benchmark (quick; figures reported, not asserted)" node tools/bench/bench.js --quick
timed "AddressSanitizer and UndefinedBehaviorSanitizer build and tests" \
  bash scripts/sanitizers.sh address
timed "ThreadSanitizer build and tests" bash scripts/sanitizers.sh thread
timed "fuzz targets" bash scripts/fuzz.sh 60
timed "Debian package" bash scripts/package-test.sh
timed "Windows build and zip" bash scripts/windows/build-zip.sh
timed "Windows tests under Wine" bash scripts/windows/test-wine.sh
