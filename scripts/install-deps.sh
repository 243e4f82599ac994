#!/usr/bin/env bash
# Installs everything the build, the tests, the demo and the benchmarks need on Debian 12;
# with the argument `windows`, also the Windows cross-build's toolchain, the tools that build its
# dependencies from Debian's source packages (scripts/windows/build-deps.sh) and Wine.
# Only what is missing: once everything is installed it ends at once, without root or network.
# Otherwise it needs root (or sudo), and waits for another apt or dpkg to finish.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format git ca-certificates
  nasm # with dpkg-dev below, builds the static FFmpeg from Debian's source (build-static-deps.sh)
  # libsdl2-dev also brings what the static SDL2 of build-static-deps.sh is built with: the
  # headers and libraries of its backends (X11, Wayland, KMS/DRM, PulseAudio, ALSA, ...).
  libimgui-dev libsdl2-dev libgl-dev libasound2-dev libfreetype-dev libfribidi-dev libfontconfig-dev
  libcurl4-openssl-dev libsimdjson-dev libre2-dev
  libssl-dev libnghttp2-dev # the static libcurl of build-static-deps.sh links the system's OpenSSL and nghttp2
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libfdk-aac-dev
  libgtest-dev libgmock-dev
  nodejs openssl curl ffmpeg sox
  xvfb xauth x11-utils xdotool libgl1-mesa-dri libxdamage1 alsa-utils libasound2-plugins
  # The window's fonts in the tests: DejaVu Sans (the UI font, with monochrome emoticons), Chinese,
  # Japanese and Korean, Thai, and colour emoji also beyond U+FFFF.
  mpg123 python3 fonts-dejavu-core fonts-wqy-microhei fonts-thai-tlwg fonts-noto-color-emoji
  python3-xlib pulseaudio pulseaudio-utils # the desktop tests: startup messages, sound servers, the idle output
  pipewire wireplumber pipewire-pulse # (never pipewire-alsa: it would be every ALSA default)
  libatk1.0-dev libatk-bridge2.0-dev libatspi2.0-dev # the AT-SPI2 bridge for screen readers
  libglib2.0-dev # GDBus: the media controls (MPRIS2) on the session bus
  libglib2.0-bin # gdbus: the media controls tests call the program as the desktop does
  dbus at-spi2-core python3-gi gir1.2-atspi-2.0 # its tests: a session bus and an AT-SPI client
  librsvg2-bin desktop-file-utils appstream dpkg-dev # the icon, desktop files and the .deb
  lintian man-db # the package test: lintian's checks, the manual page rendered
  clang-19 libclang-rt-19-dev # the fuzz targets: clang 19 builds std::expected, ships libFuzzer
  unicode-data # RE2's Unicode tables, made again for the fuzz targets' RE2 (build-fuzz-deps.sh)
)
if [ "${1:-}" = windows ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
    dpkg-dev make patch xz-utils perl python3-six unicode-data nasm zip
    wine wine64
    wixl msitools icoutils # the MSI (build-msi.sh): wixl builds it, msiinfo reads it, the .ico
  )
fi

missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null |
    sed -n 's/^installed //p' || true)
  local package
  for package in "${packages[@]}"; do
    grep -qxF "$package" <<<"$installed" || echo "$package"
  done
}

mapfile -t missing < <(missing_packages)
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E bash "$0" "$@"
fi

# fdk-aac lives in Debian's non-free component.
enable_non_free() {
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [ -f "$deb822" ]; then
    if grep -q '^Components:' "$deb822" && ! grep -q '^Components:.*\bnon-free\b' "$deb822"; then
      sed -i -E '/^Components:/ s/$/ non-free/' "$deb822"
    fi
  elif [ -f /etc/apt/sources.list ]; then
    if ! grep -qE '^deb .*\bnon-free\b' /etc/apt/sources.list; then
      sed -i -E '/^deb / s/( main)( |$)/\1 non-free\2/' /etc/apt/sources.list
    fi
  fi
}

echo "installing: ${missing[*]}"
enable_non_free
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg (an unattended upgrade, say) holds the lock for a while: wait, do not fail.
apt_get() { apt-get -o DPkg::Lock::Timeout=120 "$@"; }
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
