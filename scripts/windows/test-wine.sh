#!/usr/bin/env bash
# Runs the Windows program's tests under Wine, driven from Linux, in one CTest run:
#  - the portable unit tests (PELLOWIN_PORTABLE_TESTS in tests/CMakeLists.txt), cross-built as a
#    Windows executable in build-windows/ (build-zip.sh's, whose compiled program code they reuse)
#    and run with wine as the cross-compiling emulator, beside it the MSAA client that tests/windows
#    run under the same wine as the program, the poster of taskbar and media-key messages and
#    the taskbar list that writes down the program's preview buttons and the audio session
#    managers that keep the names the program gives its sessions;
#  - the black-box tests of tests/main and tests/windows, built for Linux in build-wine-tests/
#    and started against the Windows program under wine (PELLOWIN_TEST_PROGRAM), with the
#    stand-in service, Xvfb and the file-backed ALSA capture as on Linux; among them the MSI
#    (build-msi.sh) installed, upgraded by one of a higher version and removed by Wine's msiexec.
# Builds the program and the dependency prefix first when they are missing (build-zip.sh). Give
# PELLOWIN_WINDOWS_EXE and PELLOWIN_WINDOWS_PREFIX to use ones built elsewhere. Each run has a
# throw-away Wine prefix, removed at the end. Extra arguments go to ctest.
set -euo pipefail

REPO_DIR=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
EXE=${PELLOWIN_WINDOWS_EXE:-$REPO_DIR/build-windows/pellowin-radio.exe}
UNIT_DIR=$REPO_DIR/build-windows
BLACK_BOX_DIR=$REPO_DIR/build-wine-tests
RUN_DIR=$REPO_DIR/build-wine # a CTest project holding both

if [ ! -f "$EXE" ]; then bash "$REPO_DIR/scripts/windows/build-zip.sh" >/dev/null; fi
PREFIX=${PELLOWIN_WINDOWS_PREFIX:-$(bash "$REPO_DIR/scripts/windows/build-deps.sh")}

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pellowin-wine.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all
# Nothing here needs Wine's .NET or HTML engines; without them wineboot does not offer to
# install them. Nor its menu builder, which would copy the installer's Start-menu shortcut into
# this machine's own desktop menu, outside the throw-away prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
DESKTOP_DISPLAY=$WINEPREFIX/display
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# The wineserver and Wine's service processes start here, before any test: started by a test's
# program, they would inherit its pipes and keep CTest waiting for them. So does Wine's desktop
# process, on an X server of its own for the whole run: started by a test's program, it would
# live on that test's X server and die with it, and a program starting meanwhile could find no
# display ("No displays available").
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$DESKTOP_DISPLAY" >/dev/null 2>&1 &
XVFB_PID=$!
until [ -s "$DESKTOP_DISPLAY" ]; do sleep 0.1; done
wineserver -p
DISPLAY=:$(cat "$DESKTOP_DISPLAY") wine wineboot -i >/dev/null 2>&1
# Wine closes the desktop a few seconds after its last program ends, which happens between any
# two tests; a program that stays for the whole run, with its window on the desktop's X server,
# keeps it there.
DISPLAY=:$(cat "$DESKTOP_DISPLAY") wine notepad.exe </dev/null >/dev/null 2>&1 &
for _ in $(seq 300); do
  if DISPLAY=:$(cat "$DESKTOP_DISPLAY") xdotool search --name Notepad >/dev/null 2>&1; then break; fi
  sleep 0.2
done
# As Windows 10, where curl's Schannel offers ALPN, so that the program speaks HTTP/2.
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null
# Wine has neither Segoe UI, the program's font, nor Microsoft YaHei, its font for Chinese,
# Japanese and Korean; DejaVu Sans and WenQuanYi Micro Hei stand in for them.
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$WINEPREFIX/drive_c/windows/Fonts/segoeui.ttf"
cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/msyh.ttc"

cmake -S "$REPO_DIR" -B "$UNIT_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$REPO_DIR/cmake/mingw-w64-x86_64.cmake" \
  -DPELLOWIN_WINDOWS_PREFIX="$PREFIX" -DBUILD_TESTING=ON -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  >/dev/null
# The program too, so that a change since the last build-zip.sh is what runs.
cmake --build "$UNIT_DIR" -j2 --target portable_tests pellowin-radio msaa_client resource_reader \
  window_messages fake_taskbar fake_audio_sessions

# The installer of the program just built, and one of the next patch version to upgrade to (in
# the tests' tree, so that it is never taken for a release).
MSI=$(bash "$REPO_DIR/scripts/windows/build-msi.sh")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$UNIT_DIR/CMakeCache.txt")
UPGRADE_MSI=$(bash "$REPO_DIR/scripts/windows/build-msi.sh" "${version%.*}.$((${version##*.} + 1))")
mkdir -p "$BLACK_BOX_DIR/upgrade"
mv "$UPGRADE_MSI" "$BLACK_BOX_DIR/upgrade/"
UPGRADE_MSI=$BLACK_BOX_DIR/upgrade/$(basename "$UPGRADE_MSI")

# The Windows SDL has no alsa driver: unset, it picks wasapi, which reaches ALSA's default device
# through winealsa, and so the capture that the tests' HOME sets up.
cmake -S "$REPO_DIR" -B "$BLACK_BOX_DIR" -DCMAKE_BUILD_TYPE=Release \
  "-DPELLOWIN_TEST_PROGRAM=env;-u;SDL_AUDIODRIVER;wine;$(realpath "$EXE")" \
  -DPELLOWIN_MSAA_CLIENT="$UNIT_DIR/tests/msaa_client.exe" \
  -DPELLOWIN_RESOURCE_READER="$UNIT_DIR/tests/resource_reader.exe" \
  -DPELLOWIN_MSI="$MSI" -DPELLOWIN_UPGRADE_MSI="$UPGRADE_MSI" \
  -DPELLOWIN_WINDOW_MESSAGES="$UNIT_DIR/tests/window_messages.exe" \
  -DPELLOWIN_FAKE_TASKBAR="$UNIT_DIR/tests/fake_taskbar.dll" \
  -DPELLOWIN_FAKE_AUDIO_SESSIONS="$UNIT_DIR/tests/fake_audio_sessions.dll" >/dev/null
cmake --build "$BLACK_BOX_DIR" -j2 --target main_tests windows_tests

# One test at a time: two programs under Wine, each drawing through llvmpipe, overload two cores,
# and key presses and time limits then miss.
mkdir -p "$RUN_DIR"
printf 'subdirs("%s")\nsubdirs("%s")\n' "$UNIT_DIR" "$BLACK_BOX_DIR" >"$RUN_DIR/CTestTestfile.cmake"
ctest --test-dir "$RUN_DIR" -L 'portable|main|windows' --output-on-failure "$@"
