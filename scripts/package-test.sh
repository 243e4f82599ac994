#!/usr/bin/env bash
# Builds the Debian package from the Linux build tree (build/, made by scripts/test.sh; brought up
# to date with the static prefix's libraries) and checks it: lintian finds no error, its
# copyright file lists every library of the static prefix, and its dependencies resolve from
# Debian 12's main component alone. As root it then installs it with apt, runs the
# installed-program tests against /usr and removes it again; without root it stops before that.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/debian-sources.sh
source scripts/debian-sources.sh

static_prefix=$(bash scripts/build-static-deps.sh)
cmake -S . -B build -DPELLOWIN_STATIC_PREFIX="$static_prefix" >/dev/null
cmake --build build -j "$(nproc)"
(cd build && cpack -G DEB)
deb=$(ls build/pellowin-radio_*_amd64.deb)
echo "built $deb"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
# FFmpeg, SDL2, fdk-aac and libcurl are linked in statically: none of their shared libraries may
# be needed.
if grep -qE '\b(libav[a-z]*|libswresample)[0-9]' <<<"$depends"; then
  echo "the package depends on FFmpeg's shared libraries" >&2
  exit 1
fi
if grep -qE '\blibsdl2' <<<"$depends"; then
  echo "the package depends on SDL2's shared library" >&2
  exit 1
fi
if grep -qE '\blibfdk-aac' <<<"$depends"; then
  echo "the package depends on fdk-aac's shared library, from Debian's non-free component" >&2
  exit 1
fi
if grep -qE '\blibcurl' <<<"$depends"; then
  echo "the package depends on the system's libcurl, which resets an ended HTTP/2 stream late" >&2
  exit 1
fi

# Every tag down to the informational ones is shown; an error tag fails the test. (With
# --show-overrides, lintian 2.116 would fail on the overridden ones too.)
lintian --display-info --fail-on error "$deb"
echo "lintian: no error"

# A library linked in from the static prefix that the copyright file does not name would be
# redistributed without its licence.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
copyright=$unpacked/usr/share/doc/pellowin-radio/copyright
while read -r component source_package version; do
  if ! grep -qxF "Files: $source_package/*" "$copyright"; then
    echo "copyright has no paragraph for $component ($source_package $version)" >&2
    exit 1
  fi
  if [ ! -d "$unpacked/usr/share/doc/pellowin-radio/licenses/$component" ]; then
    echo "the package carries no licence notices of $component" >&2
    exit 1
  fi
done <"$static_prefix/manifest.txt"
echo "copyright: every component of $static_prefix/manifest.txt"

# Installs on a Debian 12 with only its default component: a simulated install, as apt would do
# it on a system with nothing installed yet and the sources of main alone.
main_only=${PELLOWIN_PACKAGE_TEST_CACHE:-$HOME/.cache/pellowin-package-test}/main-only
mkdir -p "$main_only/lists/partial" "$main_only/cache/archives/partial"
cat >"$main_only/sources.list" <<EOT
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOT
: >"$main_only/status"
apt_private "$main_only" update >/dev/null
if ! apt_private "$main_only" -o Dir::State::status="$main_only/status" install -s "./$deb" \
  >"$unpacked/simulated-install.log" 2>&1; then
  cat "$unpacked/simulated-install.log" >&2
  echo "the package does not install from Debian 12's main component alone" >&2
  exit 1
fi
echo "installs from main alone: $(grep -c '^Inst ' "$unpacked/simulated-install.log") packages"
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the package is not installed and its installed-program tests do not run"
  exit 0
fi

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -q "$@"; }
# Never leave the package behind, also when a test fails.
trap 'apt_get purge pellowin-radio >/dev/null; rm -rf "$unpacked"' EXIT
apt_get install "./$deb"
PELLOWIN_INSTALLED_PREFIX=/usr build/tests/package_tests
