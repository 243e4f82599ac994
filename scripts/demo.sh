#!/usr/bin/env bash
# Offline demo: installs, builds, starts the local stand-in service with a few queue entries and
# generated music on /stream (MP3) and /straem, and runs the program against it. The service stops
# when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/standin.sh
source scripts/standin.sh
bash scripts/install-deps.sh
static_prefix=$(bash scripts/build-static-deps.sh)
cmake -S . -B build -DPELLOWIN_STATIC_PREFIX="$static_prefix"
cmake --build build -j "$(nproc)" --target pellowin-radio

state=$(mktemp -d)
on_exit rm -rf "$state"
standin_start "$state" --music
./build/pellowin-radio
