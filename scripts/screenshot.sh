#!/usr/bin/env bash
# Regenerates docs/window.png, the README's picture of the window: the real program, built here,
# against the local stand-in service (its default queue), in a private Xvfb with a silent audio
# device, captured with ffmpeg's x11grab.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
static_prefix=$(bash scripts/build-static-deps.sh)
cmake -S . -B build -DPELLOWIN_STATIC_PREFIX="$static_prefix" >/dev/null
cmake --build build -j "$(nproc)" --target pellowin-radio

work=$(mktemp -d)
pids=()
cleanup() {
  local i
  # The program before its X server, so that it ends as a closed window would.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# An audio device that discards what it is given, in a HOME of the script's own.
printf 'pcm.!default {\n  type plug\n  slave.pcm "null"\n}\n' >"$work/.asoundrc"

Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
until [ -s "$work/display" ]; do sleep 0.1; done
display=:$(cat "$work/display")

# The service exits when its standard input closes, that is when this script ends.
coproc STANDIN { exec node tools/standin/server.js --dir "$work/standin"; }
read -r ready <&"${STANDIN[0]}"
case "$ready" in READY*) ;; *) echo "the stand-in service did not start" >&2; exit 1 ;; esac
json=${ready#READY }
proxy=$(node -e 'console.log(JSON.parse(process.argv[1]).proxy)' "$json")
ca=$(node -e 'console.log(JSON.parse(process.argv[1]).ca)' "$json")

HOME=$work DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 HTTPS_PROXY="http://127.0.0.1:$proxy" \
  SSL_CERT_FILE="$ca" ./build/pellowin-radio 2>"$work/stderr" &
pids+=($!)
if ! window=$(DISPLAY=$display timeout 30 xdotool search --sync --name '^Pellowin Radio$'); then
  echo "no window appeared; the program's standard error:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
window=$(head -n 1 <<<"$window")
# The queue arrives with the first refresh and shows at the next frame drawn after it.
sleep 3
geometry=$(DISPLAY=$display xwininfo -id "$window")
x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$geometry")
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 320x240 -i "$display+$x,$y" -frames:v 1 \
  -update 1 docs/window.png
echo "docs/window.png: $(stat -c %s docs/window.png) bytes"
