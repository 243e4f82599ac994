#!/usr/bin/env bash
# Offline demo: installs, builds, starts the local stand-in service with a few queue entries and
# generated music on /stream (MP3) and /straem, and runs the program against it. The service stops
# when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
static_prefix=$(bash scripts/build-static-deps.sh)
cmake -S . -B build -DPELLOWIN_STATIC_PREFIX="$static_prefix"
cmake --build build -j "$(nproc)" --target pellowin-radio

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT

# The service exits when its standard input closes, that is when this script ends.
coproc STANDIN { exec node tools/standin/server.js --dir "$state" --music; }
read -r ready <&"${STANDIN[0]}"
case "$ready" in READY*) ;; *) echo "the stand-in service did not start" >&2; exit 1 ;; esac
json=${ready#READY }
proxy=$(node -e 'console.log(JSON.parse(process.argv[1]).proxy)' "$json")
ca=$(node -e 'console.log(JSON.parse(process.argv[1]).ca)' "$json")

status=0
HTTPS_PROXY="http://127.0.0.1:$proxy" SSL_CERT_FILE="$ca" ./build/pellowin-radio || status=$?
exit "$status"
