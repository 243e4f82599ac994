#!/usr/bin/env bash
# Builds the Windows program on Debian 12 in one go: installs the cross toolchain, builds (or
# reuses) the dependency prefix, builds pellowin-radio.exe (x86-64, Release, stripped, statically
# linked, GUI subsystem, with its version resource and manifest) in build-windows/ and packs it
# with a read-me, its own licence and the licence notices of the libraries linked into it as
# build-windows/pellowin-radio-windows-x86_64.zip (what it holds: stage.sh). Give
# PELLOWIN_WINDOWS_PREFIX to use a prefix built elsewhere.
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

rm -f "$ZIP"
stage=$(bash "$REPO_DIR/scripts/windows/stage.sh" "$PREFIX")
(cd "$stage" && zip -q -r -X "$ZIP" pellowin-radio.exe README.txt licenses)

echo "$ZIP"
