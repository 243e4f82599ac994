#!/usr/bin/env bash
# Builds the Windows installer on Debian 12 with wixl (msitools), holding what the zip holds
# (stage.sh) with the program in build-windows/ (built by build-zip.sh when missing):
# build-windows/pellowin-radio-<version>-x86_64.msi. The installer (data/windows/pellowin-radio.wxs)
# installs per machine under Program Files, adds a Start-menu shortcut carrying the program's
# AppUserModelID and an "Apps & features" entry with the project's icon, replaces any older
# version and removes all of it again on uninstall.
#
#   scripts/windows/build-msi.sh [VERSION]
#
# VERSION (default: the project's) labels the installer only, not the program inside it: the tests
# build a higher one to see an upgrade replace the installed version. Prints the MSI's path.
set -euo pipefail

REPO_DIR=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
BUILD_DIR=$REPO_DIR/build-windows
STAGE=$BUILD_DIR/zip

bash "$REPO_DIR/scripts/install-deps.sh" windows
if [ ! -f "$BUILD_DIR/pellowin-radio.exe" ]; then
  bash "$REPO_DIR/scripts/windows/build-zip.sh" >/dev/null
fi
PREFIX=${PELLOWIN_WINDOWS_PREFIX:-$(bash "$REPO_DIR/scripts/windows/build-deps.sh")}
bash "$REPO_DIR/scripts/windows/stage.sh" "$PREFIX" >/dev/null
VERSION=${1:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")}
MSI=$BUILD_DIR/pellowin-radio-$VERSION-x86_64.msi
WORK=$BUILD_DIR/msi-$VERSION
rm -rf "$WORK" "$MSI"
mkdir -p "$WORK"

# The icon of the shortcut and of the "Apps & features" entry, at the sizes that Windows shows.
icon_sizes=()
for size in 16 24 32 48 256; do
  rsvg-convert --width "$size" --height "$size" --output "$WORK/icon-$size.png" \
    "$REPO_DIR/data/net.pellowin.Radio.svg"
  icon_sizes+=("$WORK/icon-$size.png")
done
icotool --create --raw="$WORK/icon-256.png" --output "$WORK/pellowin-radio.ico" "${icon_sizes[@]:0:4}"

# One component per licence notice, under licenses\ beside the program.
(cd "$STAGE" && find licenses -type f | sort |
  wixl-heat --prefix licenses/ --directory-ref LicensesFolder --component-group Licenses \
    --var var.Licenses --win64) >"$WORK/licenses.wxs"

# wixl finds the files it packs by paths relative to its working folder only.
(cd "$BUILD_DIR" && wixl --arch x64 --output "$MSI" \
  -D Version="$VERSION" -D Publisher="The Pellowin Radio developers" -D Win64=yes \
  -D Stage="$(basename "$STAGE")" -D Licenses="$(basename "$STAGE")/licenses" \
  -D Icon="$(basename "$WORK")/pellowin-radio.ico" \
  "$REPO_DIR/data/windows/pellowin-radio.wxs" "$WORK/licenses.wxs")

# wixl has no ShortcutProperty: the shortcut's AppUserModelID, which ties the taskbar's button of
# the running program to the shortcut, goes into the MsiShortcutProperty table (Windows Installer
# 5) directly.
# The table's columns, their types, the table with its key, then the one row.
printf '%s\r\n' $'MsiShortcutProperty\tShortcut_\tPropertyKey\tPropVariantValue' \
  $'s72\ts72\ts0\ts0' $'MsiShortcutProperty\tMsiShortcutProperty' \
  $'StartMenuShortcutAppId\tStartMenuShortcut\tSystem.AppUserModel.ID\tnet.pellowin.Radio' \
  >"$WORK/MsiShortcutProperty.idt"
(cd "$WORK" && msibuild "$MSI" -i MsiShortcutProperty.idt)

echo "$MSI"
