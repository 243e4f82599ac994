#!/usr/bin/env bash
# Builds the Debian package from the Linux build tree (build/, made by scripts/test.sh; brought up
# to date with the static FFmpeg and SDL2) and, as root, installs it with apt, runs the
# installed-program tests against /usr and removes it again. Without root it only builds the
# package: installing one needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

static_prefix=$(bash scripts/build-static-deps.sh)
cmake -S . -B build -DPELLOWIN_STATIC_PREFIX="$static_prefix" >/dev/null
cmake --build build -j "$(nproc)"
(cd build && cpack -G DEB)
deb=$(ls build/pellowin-radio_*_amd64.deb)
echo "built $deb"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
# FFmpeg and SDL2 are linked in statically: none of their shared libraries may be needed.
if grep -qE '\b(libav[a-z]*|libswresample)[0-9]' <<<"$depends"; then
  echo "the package depends on FFmpeg's shared libraries" >&2
  exit 1
fi
if grep -qE '\blibsdl2' <<<"$depends"; then
  echo "the package depends on SDL2's shared library" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the package is not installed and its installed-program tests do not run"
  exit 0
fi

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -q "$@"; }
# Never leave the package behind, also when a test fails.
trap 'apt_get purge pellowin-radio >/dev/null' EXIT
apt_get install "./$deb"
PELLOWIN_INSTALLED_PREFIX=/usr build/tests/package_tests
