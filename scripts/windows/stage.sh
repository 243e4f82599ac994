#!/usr/bin/env bash
# Gathers what the Windows zip and the MSI carry, from the program in build-windows/, into
# build-windows/zip/ (made afresh): pellowin-radio.exe, README.txt, and under licenses/ the
# program's own licence and the notices of the libraries linked into it. Used by build-zip.sh and
# build-msi.sh; takes the dependency prefix as its argument.
set -euo pipefail

REPO_DIR=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
BUILD_DIR=$REPO_DIR/build-windows
PREFIX=$1

stage=$BUILD_DIR/zip
rm -rf "$stage"
mkdir -p "$stage"
cp "$BUILD_DIR/pellowin-radio.exe" "$stage/"
# Text files with Windows line ends, for whichever editor opens them.
sed 's/$/\r/' "$REPO_DIR/data/windows/README.txt" >"$stage/README.txt"
mkdir -p "$stage/licenses/pellowin-radio"
sed 's/$/\r/' "$REPO_DIR/LICENSE" >"$stage/licenses/pellowin-radio/LICENSE.txt"
# The notices of the libraries linked into the program, as their Debian sources carry them
# (installed by build-deps.sh; GoogleTest serves the tests only), and the MinGW-w64 runtime's
# (winpthreads and the C runtime start-up code are linked in too).
mkdir -p "$stage/licenses/mingw-w64"
for library in sdl2 nghttp2 curl simdjson re2 imgui freetype fribidi fdk-aac ffmpeg; do
  cp -r "$PREFIX/share/licenses/$library" "$stage/licenses/"
done
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/mingw-w64/"
echo "$stage"
