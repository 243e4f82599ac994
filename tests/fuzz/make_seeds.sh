#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora into OUT/<target>: a short tone in every container and
# codec the decoder plays or refuses (each at most 10 KB), for the stream target behind each of a
# few ways to serve and play it; queue documents, log filter texts and queue entries as the panel
# shows them, response heads.
set -euo pipefail
out=${1:?usage: make_seeds.sh OUT}
mkdir -p "$out/stream" "$out/detect" "$out/queue_document" "$out/log_filter" "$out/shown_text" "$out/response_head"

tone() {  # NAME SECONDS RATE CHANNELS FFMPEG-OUTPUT-OPTIONS...
  local name=$1 seconds=$2 rate=$3 channels=$4
  shift 4
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=$seconds" -ac "$channels" \
    "$@" "$out/detect/$name"
  if [ "$(stat -c %s "$out/detect/$name")" -gt 10240 ]; then
    echo "make_seeds.sh: $name is larger than 10 KB" >&2
    exit 1
  fi
}

tone mp3.mp3 0.2 22050 1 -c:a libmp3lame -b:a 32k -f mp3
tone mp3-no-id3.mp3 0.2 16000 2 -c:a libmp3lame -b:a 32k -id3v2_version 0 -write_xing 0 -f mp3
tone adts.aac 0.2 22050 1 -c:a aac -b:a 32k -f adts
tone moov-first.m4a 0.2 22050 1 -c:a aac -b:a 32k -movflags +faststart -f mp4
tone fragmented.mp4 0.2 22050 2 -c:a aac -b:a 32k -movflags frag_keyframe+empty_moov -f mp4
tone aac.mkv 0.2 22050 1 -c:a aac -b:a 32k -f matroska
tone vorbis.webm 0.2 22050 1 -c:a libvorbis -f webm
tone vorbis.ogg 0.2 22050 1 -c:a libvorbis -f ogg
tone opus.ogg 0.2 48000 1 -c:a libopus -b:a 16k -f ogg
tone layer2.mp2 0.2 22050 1 -c:a mp2 -b:a 32k -f mp2
tone tone.flac 0.1 8000 1 -c:a flac -f flac
tone s16le.wav 0.1 8000 2 -c:a pcm_s16le -f wav
tone u8.wav 0.2 8000 1 -c:a pcm_u8 -f wav
tone s24le.wav 0.05 8000 2 -c:a pcm_s24le -f wav
tone s32le.wav 0.1 8000 1 -c:a pcm_s32le -f wav
tone f32le.wav 0.1 8000 1 -c:a pcm_f32le -f wav
tone f64le.wav 0.05 8000 1 -c:a pcm_f64le -f wav
tone alaw.wav 0.2 8000 1 -c:a pcm_alaw -f wav
tone mulaw.wav 0.2 8000 1 -c:a pcm_mulaw -f wav
tone adpcm_ms.wav 0.2 8000 2 -c:a adpcm_ms -f wav
tone adpcm_ima.wav 0.2 8000 1 -c:a adpcm_ima_wav -f wav
tone s16be.mov 0.1 8000 1 -c:a pcm_s16be -movflags +faststart -f mov
tone f32be.mov 0.05 8000 1 -c:a pcm_f32be -movflags +faststart -f mov
tone s24be.mkv 0.1 8000 1 -c:a pcm_s24be -f matroska
tone six-channels.wav 0.02 8000 6 -c:a pcm_s16le -f wav
# An MP3 that starts in the middle of a frame, after junk.
{ printf 'junk before the first frame'; tail -c +200 "$out/detect/mp3-no-id3.mp3"; } \
  >"$out/detect/mid-frame.mp3"
# The stream target's inputs start with how the body is served and played (stream_fuzz.cpp):
# the device's sample format, channels, rate and frames per pull, the pull before which playback
# stops, the body's repeats, the read sizes' seed, the failing read and its kind.
played() {  # NAME PARAMETER-BYTES
  local file
  for file in "$out"/detect/*; do
    { printf '%b' "$2"; cat "$file"; } >"$out/stream/$1-${file##*/}"
  done
}
# Float, stereo, 48 kHz, 1024 frames; no stop; once; whole reads; no failure.
played plain '\x00\x01\x40\x9c\x00\xff\x03\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00'
# 16-bit, mono, 44.1 kHz, 512 frames; no stop; 40 times; reads of 1 B to 1 MiB.
played small-reads '\x02\x00\x04\x8d\x00\xff\x01\xff\xff\x27\x01\x00\x00\x00\x00\x00\x00'
# 32-bit, 6 channels, 96 kHz, 4096 frames; no stop; 64 times; varied reads; the 24th breaks.
played broken '\x01\x05\xc0\x57\x01\xff\x0f\xff\xff\x3f\x78\x56\x34\x12\x18\x00\x01'
# Float, 8 channels, 22.05 kHz, 256 frames; stopped before the 4th pull; 8 times; whole reads.
played stopped '\x00\x07\xe2\x36\x00\xff\x00\x03\x00\x07\x00\x00\x00\x00\x00\x00\x00'

queue() { printf '%s' "$2" >"$out/queue_document/$1.json"; }
queue empty '[]'
queue three '["first request","Zweite Anfrage: Grüße","третий"]'
queue escapes '["tab\tquote\" backslash\\\\ \u00e9 \ud83c\udfb5 \/ \b\f\n\r"]'
queue spaces ' [ "a" , "b" ] '
queue nested '[["not a string"], 1, null, true]'
queue object '{"queue": ["a"]}'

filter() { printf '%s' "$2" >"$out/log_filter/$1"; }
filter empty $'\npellowin_radio_client\nerror sending request'
filter levels $'warn,pellowin_radio_client=debug\npellowin_radio_client\nHTTP status client error'
filter pattern $'info/status [0-9]+\npellowin_radio_client::service\nHTTP status 404'
filter bad $'pellowin=loud,=,/,/(unclosed\nx\nmessage'
filter off $'off,pellowin_radio_client=trace/^$\npellowin_radio_client\n'

# Entries as the panel shows them: two bytes of width and height, then the text.
shown() { printf '%b%s' "$2" "$3" >"$out/shown_text/$1"; }
shown latin '\x60\x20' 'Aurora Lane – Northern Hymn'
shown hebrew '\x30\x40' 'שיר ארוך מאוד שיר ארוך מאוד (חדש) 123'
shown arabic '\x20\x10' 'Track: سلام (live) أغنية 2024'
shown persian '\x50\x50' 'می‌خواهم'
shown overrides '\x08\x70' $'\u202Eabc\u202C \u2067שלום\u2069 x\ny'

# Response heads, their lines ended as servers end them.
head() { printf '%b' "$2" >"$out/response_head/$1"; }
head ok 'HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n\r\n'
head informational 'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n'
head redirect 'HTTP/2 302\r\nlocation: /queue?x=1#top\r\n\r\n'
head absolute 'HTTP/1.1 308 Permanent Redirect\nLocation: https://radio.pellowin.net:8443/a/../b\n\n'
head other-scheme 'HTTP/1.1 301 Moved\r\nLOCATION:   ftp://example.invalid/x \r\n\r\n'

touch "$out/done"
