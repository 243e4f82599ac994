#!/usr/bin/env bash
# Regenerates docs/window.png, the README's picture of the window: the real program, built here,
# against the local stand-in service (its default queue), in a private Xvfb with a silent audio
# device, captured with ffmpeg's x11grab.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/standin.sh
source scripts/standin.sh
bash scripts/install-deps.sh
static_prefix=$(bash scripts/build-static-deps.sh)
cmake -S . -B build -DPELLOWIN_STATIC_PREFIX="$static_prefix" >/dev/null
cmake --build build -j "$(nproc)" --target pellowin-radio

stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

work=$(mktemp -d)
on_exit rm -rf "$work"

# An audio device that discards what it is given, in a HOME of the script's own.
printf 'pcm.!default {\n  type plug\n  slave.pcm "null"\n}\n' >"$work/.asoundrc"

Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" >/dev/null 2>&1 &
on_exit stop_process $!
until [ -s "$work/display" ]; do sleep 0.1; done
display=:$(cat "$work/display")

standin_start "$work/standin"
# Stopped first of all, so that it ends as a closed window would, before its X server.
HOME=$work DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 ./build/pellowin-radio 2>"$work/stderr" &
on_exit stop_process $!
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
