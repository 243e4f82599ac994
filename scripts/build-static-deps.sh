#!/usr/bin/env bash
# Builds the Linux program's FFmpeg as static libraries with pkg-config files, from Debian 12's own
# source package, with only the demuxers, parsers and decoders that the stream decoder uses and
# none of the external libraries: the shared system FFmpeg maps and relocates some 15 MB of
# libraries at start-up that the program never calls.
#
# Idempotent: the prefix lives outside the repository in
# ${PELLOWIN_STATIC_CACHE:-~/.cache/pellowin-static-deps}/<hash>/prefix, where <hash> covers this
# script and debian-sources.sh, and is built only when absent. Progress goes to standard error;
# the prefix path is the one line on standard output. Used through CMake's PELLOWIN_STATIC_PREFIX:
#
#   cmake -S . -B build -DPELLOWIN_STATIC_PREFIX="$(scripts/build-static-deps.sh)"
#
# Needs the packages of scripts/install-deps.sh.
set -euo pipefail

SCRIPT=$(realpath "${BASH_SOURCE[0]}")
CACHE_DIR=${PELLOWIN_STATIC_CACHE:-$HOME/.cache/pellowin-static-deps}

log() { echo "build-static-deps: $*" >&2; }

# shellcheck source=scripts/debian-sources.sh
source "$(dirname "$SCRIPT")/debian-sources.sh"

# Downloads and unpacks Debian's ffmpeg source package into $SRC (Debian's patches applied).
fetch_source() {
  update_source_lists "$CACHE_DIR/apt" main
  rm -rf "$WORK/downloads" "$SRC"
  mkdir -p "$WORK/downloads"
  (cd "$WORK/downloads" && apt_private "$CACHE_DIR/apt" source --download-only ffmpeg)
  dpkg-source --no-check -x "$(find "$WORK/downloads" -name '*.dsc' | head -1)" "$SRC"
}

build() {
  # Input comes through the program's own I/O context, so no protocols; AAC goes to fdk-aac.
  # Position-independent code, for the position-independent program it is linked into.
  rm -rf "$BUILD"
  mkdir -p "$BUILD"
  (
    cd "$BUILD"
    "$SRC/configure" --prefix="$PREFIX" --enable-static --disable-shared --enable-pic \
      --disable-debug --disable-doc --disable-programs --disable-autodetect --disable-network \
      --disable-everything --disable-avdevice --disable-avfilter --disable-swscale \
      --disable-postproc \
      --enable-demuxer=mp3,aac,ogg,flac,wav,mov,matroska \
      --enable-parser=mpegaudio,aac,flac,vorbis \
      --enable-decoder=mp3float,mp3,vorbis,flac \
      --enable-decoder='pcm_s8,pcm_u8,pcm_s16le,pcm_s16be,pcm_u16le,pcm_u16be' \
      --enable-decoder='pcm_s24le,pcm_s24be,pcm_u24le,pcm_u24be,pcm_s32le,pcm_s32be' \
      --enable-decoder='pcm_u32le,pcm_u32be,pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be' \
      --enable-decoder=pcm_alaw,pcm_mulaw,adpcm_ms,adpcm_ima_wav
  )
  make -C "$BUILD" -j"$(nproc)"
  make -C "$BUILD" install
  install -D -m 0644 -t "$PREFIX/share/licenses/ffmpeg" "$SRC/LICENSE.md" "$SRC/COPYING.LGPLv2.1"
}

# Runs one stage with its output in the log, whose end is shown when it fails (a failed command
# ends the script, as everywhere under set -e).
logged() {
  local logfile=$WORK/build.log
  trap "log '$1 FAILED; the end of $logfile:'; tail -n 40 '$logfile' >&2" EXIT
  "$@" >>"$logfile" 2>&1
  trap - EXIT
}

main() {
  WORK=$CACHE_DIR/$(cat "$SCRIPT" "$(dirname "$SCRIPT")/debian-sources.sh" | sha256sum | cut -c1-16)
  PREFIX=$WORK/prefix SRC=$WORK/src BUILD=$WORK/build
  # One build per prefix at a time; whoever waits finds it complete.
  mkdir -p "$WORK"
  local lock
  exec {lock}>"$WORK/lock"
  flock "$lock"
  if [ ! -f "$PREFIX/.complete" ]; then
    local started=$SECONDS
    rm -rf "$PREFIX" "$WORK/build.log"
    log "fetching Debian's ffmpeg source package (log: $WORK/build.log)"
    logged fetch_source
    log "building a static FFmpeg with $(nproc) jobs"
    logged build
    # From here on only the prefix, with the licence notices, is needed.
    rm -rf "$BUILD" "$SRC" "$WORK/downloads"
    touch "$PREFIX/.complete"
    log "done in $((SECONDS - started)) s"
  fi
  echo "$PREFIX"
}

main "$@"
