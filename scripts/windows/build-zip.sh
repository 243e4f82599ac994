#!/usr/bin/env bash
# Builds the Windows program on Debian 12 in one go: installs the cross toolchain, builds (or
# reuses) the dependency prefix, builds pellowin-radio.exe (x86-64, Release, stripped, statically
# linked, GUI subsystem) in build-windows/ and packs it with the licence notices of the libraries
# linked into it as build-windows/pellowin-radio-windows-x86_64.zip. Give PELLOWIN_WINDOWS_PREFIX
# to use a prefix built elsewhere.
set -euo pipefail

REPO_DIR=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
BUILD_DIR=$REPO_DIR/build-windows
ZIP=$BUILD_DIR/pellowin-radio-windows-x86_64.zip

bash "$REPO_DIR/scripts/install-deps.sh" windows
PREFIX=${PELLOWIN_WINDOWS_PREFIX:-$(bash "$REPO_DIR/scripts/windows/build-deps.sh")}

# Configured afresh, so that a new prefix is seen. The zip needs the program only.
cmake --fresh -S "$REPO_DIR" -B "$BUILD_DIR" \
  -DCMAKE_TOOLCHAIN_FILE="$REPO_DIR/cmake/mingw-w64-x86_64.cmake" \
  -DPELLOWIN_WINDOWS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$BUILD_DIR" -j2 --target pellowin-radio

stage=$BUILD_DIR/zip
rm -rf "$stage" "$ZIP"
mkdir -p "$stage"
cp "$BUILD_DIR/pellowin-radio.exe" "$stage/"
# The notices of the libraries linked into the program, as their Debian sources carry them
# (installed by build-deps.sh; GoogleTest serves the tests only), and the MinGW-w64 runtime's
# (winpthreads and the C runtime start-up code are linked in too).
mkdir -p "$stage/licenses/mingw-w64"
for library in sdl2 nghttp2 curl simdjson re2 imgui freetype fribidi fdk-aac ffmpeg; do
  cp -r "$PREFIX/share/licenses/$library" "$stage/licenses/"
done
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/mingw-w64/"
(cd "$stage" && zip -q -r -X "$ZIP" pellowin-radio.exe licenses)

echo "$ZIP"
