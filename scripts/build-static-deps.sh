#!/usr/bin/env bash
# Builds the Linux program's FFmpeg, SDL2, fdk-aac, libcurl and Dear ImGui as static libraries with
# pkg-config files, from Debian 12's own source packages.
# - FFmpeg with only the demuxers, parsers and decoders that the stream decoder uses and none of
#   the external libraries: the shared system FFmpeg maps and relocates some 15 MB of libraries at
#   start-up that the program never calls.
# - SDL2 without ALSA's hot-plug thread, which otherwise wakes ten times a second and re-reads
#   ALSA's whole device list every 5 s: about a tenth of the program's CPU while it plays and a
#   quarter of it when idle. The device list is then read once, when SDL's audio starts; the
#   removal of the opened device is still reported, by its failing writes.
# - fdk-aac, which Debian has only in its non-free component: linked in, it leaves the Debian
#   package with dependencies from main alone, so that it installs on a default Debian.
# - libcurl with HTTP and HTTPS alone, on the system's OpenSSL and nghttp2, and with the patches of
#   scripts/patches: an HTTP/2 stream that the program ends early is reset on the wire at once.
#   Debian's libcurl4 also maps LDAP, SSH, RTMP, GSSAPI, IDN and PSL libraries, which the program
#   never uses; this one keeps Debian's default certificate bundle and directory.
# - Dear ImGui with 32-bit ImWchar: Debian's libimgui-dev has 16-bit ImWchar, which turns every
#   character beyond U+FFFF (most emoji) into U+FFFD before the fonts see it.
#
# The prefix's manifest.txt lists what it holds, one component a line: its name, its Debian
# source package and that package's version; share/licenses/<name>/ holds each one's notices.
#
# Idempotent: the prefix lives outside the repository in
# ${PELLOWIN_STATIC_CACHE:-~/.cache/pellowin-static-deps}/<hash>/prefix, where <hash> covers this
# script, debian-sources.sh, FFmpeg's component list (ffmpeg-components.*) and the patches of
# scripts/patches, and is built only
# when absent. Progress goes to standard error; the prefix path is the one line on standard
# output. Used through CMake's PELLOWIN_STATIC_PREFIX:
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
# shellcheck source=scripts/ffmpeg-components.sh
source "$(dirname "$SCRIPT")/ffmpeg-components.sh"

# The components, each with its Debian source package; each is built by build_<component> (with
# "_" for "-").
COMPONENTS=(ffmpeg sdl2 fdk-aac curl imgui)
declare -A SOURCE_PACKAGES=([ffmpeg]=ffmpeg [sdl2]=libsdl2 [fdk-aac]=fdk-aac [curl]=curl
  [imgui]=imgui)
# Lanes built side by side, each in its order: ImGui needs the prefix's SDL2 headers.
LANES=("ffmpeg" "sdl2 imgui" "fdk-aac" "curl")

# Downloads and unpacks Debian's source packages into $SRC/<package> (Debian's patches applied).
fetch_sources() {
  update_source_lists "$CACHE_DIR/apt" "main non-free"
  rm -rf "$WORK/downloads" "$SRC"
  mkdir -p "$SRC" "$PREFIX"
  local component package
  for component in "${COMPONENTS[@]}"; do
    package=${SOURCE_PACKAGES[$component]}
    fetch_debian_source "$CACHE_DIR/apt" "$package" "$WORK/downloads" "$SRC/$package"
    echo "$component $package $(debian_source_version "$CACHE_DIR/apt" "$package")" \
      >>"$PREFIX/manifest.txt"
  done
}

build_ffmpeg() {
  # Only the components of scripts/ffmpeg-components.txt; input comes through the program's own
  # I/O context, so no protocols. Position-independent code, for the position-independent
  # program it is linked into.
  local src=$SRC/ffmpeg build=$BUILD/ffmpeg listed components
  listed=$(ffmpeg_component_flags)
  mapfile -t components <<<"$listed"
  rm -rf "$build"
  mkdir -p "$build"
  (
    cd "$build"
    "$src/configure" --prefix="$PREFIX" --enable-static --disable-shared --enable-pic \
      --disable-debug --disable-doc --disable-programs --disable-autodetect --disable-network \
      --disable-everything --disable-avdevice --disable-avfilter --disable-swscale \
      --disable-postproc "${components[@]}"
  )
  make -C "$build" -j"$(nproc)"
  make -C "$build" install
  install -D -m 0644 -t "$PREFIX/share/licenses/ffmpeg" "$src/LICENSE.md" "$src/COPYING.LGPLv2.1"
}

build_sdl2() {
  # The backends that Debian's libsdl2 has, as far as this machine has their libraries, all linked
  # directly rather than loaded at run time (Debian's loads only sndio and PipeWire so), so that
  # the package's dependencies, which come from the libraries the program links, name them.
  # Debian's leaves out JACK, ESD, aRts and NAS. D-Bus, IBus, udev and Vulkan are loaded at run
  # time by any SDL build. Position-independent code, as FFmpeg's.
  local src=$SRC/libsdl2 build=$BUILD/sdl2
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_C_FLAGS=-DSDL_ALSA_HOTPLUG_THREAD=0 \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_STATIC_PIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF \
    -DSDL2_DISABLE_SDL2MAIN=ON -DSDL2_DISABLE_UNINSTALL=ON -DSDL_RPATH=OFF -DSDL_CCACHE=OFF \
    -DSDL_ALSA_SHARED=OFF -DSDL_PULSEAUDIO_SHARED=OFF -DSDL_PIPEWIRE_SHARED=OFF \
    -DSDL_SNDIO_SHARED=OFF -DSDL_LIBSAMPLERATE_SHARED=OFF -DSDL_X11_SHARED=OFF \
    -DSDL_WAYLAND_SHARED=OFF -DSDL_WAYLAND_LIBDECOR_SHARED=OFF -DSDL_KMSDRM_SHARED=OFF \
    -DSDL_JACK=OFF -DSDL_ESD=OFF -DSDL_ARTS=OFF -DSDL_NAS=OFF
  cmake --build "$build" -j"$(nproc)"
  cmake --install "$build"
  # SDL 2.26's CMake writes its static link flags into sdl2.pc with "-l" put before every item,
  # also before the -L and -l flags and the library paths that it found: made plain again.
  local pc=$PREFIX/lib/pkgconfig/sdl2.pc
  sed -i -E -e 's/ -l(-[lL])/ \1/g' -e 's# -l/[^ ]*/lib([^ /]+)\.so# -l\1#g' "$pc"
  if grep -E -- ' -l[-/]' "$pc"; then return 1; fi
  # Its notices beside FFmpeg's, under the name the program's install takes them from.
  rm -rf "$PREFIX/share/licenses/SDL2"
  install -D -m 0644 -t "$PREFIX/share/licenses/sdl2" "$src/LICENSE.txt"
}

build_fdk_aac() {
  # Only the library; position-independent code, as FFmpeg's.
  local src=$SRC/fdk-aac build=$BUILD/fdk-aac
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_PROGRAMS=OFF -DFDK_AAC_INSTALL_CMAKE_CONFIG_MODULE=OFF
  cmake --build "$build" -j"$(nproc)"
  cmake --install "$build"
  install -D -m 0644 -t "$PREFIX/share/licenses/fdk-aac" "$src/NOTICE"
}

build_imgui() {
  # Dear ImGui ships no build: its core, imgui_stdlib, the FreeType font builder and the SDL2 and
  # OpenGL3 backends, with its own bundled stb copies, go into libimgui.a, as in Debian's package;
  # position-independent code, as FFmpeg's. With 32-bit ImWchar, so that characters beyond U+FFFF
  # reach the fonts; the define is in the Cflags too: the library and its users must agree on
  # ImWchar's size. Needs the prefix's SDL2 headers.
  local src=$SRC/imgui build=$BUILD/imgui include=$PREFIX/include/imgui
  local defines=-DIMGUI_USE_WCHAR32
  local sources=(imgui.cpp imgui_demo.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp
    misc/cpp/imgui_stdlib.cpp misc/freetype/imgui_freetype.cpp
    backends/imgui_impl_sdl.cpp backends/imgui_impl_opengl3.cpp)
  local cflags
  cflags=$(PKG_CONFIG_PATH=$PREFIX/lib/pkgconfig pkg-config --cflags-only-I sdl2 freetype2)
  local objects=("${sources[@]##*/}")
  rm -rf "$build"
  mkdir -p "$build"
  cat >"$build/Makefile" <<EOF
vpath %.cpp $src $src/misc/cpp $src/misc/freetype $src/backends
libimgui.a: ${objects[*]/%.cpp/.o}
	ar rcs \$@ \$^
%.o: %.cpp
	g++ -O2 -fPIC $defines -I$src $cflags -c \$< -o \$@
EOF
  make -C "$build" -j"$(nproc)"
  mkdir -p "$include/backends" "$PREFIX/lib/pkgconfig"
  install -m 0644 "$build/libimgui.a" "$PREFIX/lib/"
  install -m 0644 "$src"/*.h "$src/misc/cpp/imgui_stdlib.h" "$src/misc/freetype/imgui_freetype.h" \
    "$include/"
  install -m 0644 "$src"/backends/imgui_impl_{sdl,opengl3,opengl3_loader}.h "$include/backends/"
  cat >"$PREFIX/lib/pkgconfig/imgui.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui

Name: imgui
Description: Bloat-free Immediate Mode Graphical User interface for C++
Version: 1.86
Requires.private: sdl2 gl freetype2
Libs: -L\${libdir} -limgui
Cflags: -I\${includedir} $defines
EOF
  install -D -m 0644 -t "$PREFIX/share/licenses/imgui" "$src/LICENSE.txt"
}

build_curl() {
  # Debian's tree ends with the GnuTLS and NSS flavour patches applied; this is the OpenSSL one.
  # Position-independent code, as FFmpeg's.
  local src=$SRC/curl build=$BUILD/curl patch
  patch -d "$src" -R -p1 <"$src/debian/patches/99_nss.patch"
  patch -d "$src" -R -p1 <"$src/debian/patches/90_gnutls.patch"
  for patch in "$(dirname "$SCRIPT")"/patches/curl-*.patch; do patch -d "$src" -p1 <"$patch"; done
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DUSE_NGHTTP2=ON -DENABLE_THREADED_RESOLVER=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs
  cmake --build "$build" -j"$(nproc)"
  cmake --install "$build"
  # curl's CMake writes the libraries that it found as paths of the shared ones, and the
  # compiler's own: named by their packages instead.
  sed -i -E -e 's/^Libs: .*/Libs: -L${libdir} -lcurl/' \
    -e 's/^Libs.private: .*/Requires.private: libssl libcrypto libnghttp2/' \
    "$PREFIX/lib/pkgconfig/libcurl.pc"
  install -D -m 0644 -t "$PREFIX/share/licenses/curl" "$src/COPYING"
}

# Runs one stage with its output in a log of its own, whose end is shown when it fails (a failed
# command ends the stage, as everywhere under set -e), and tells its time.
logged() {
  local logfile=$WORK/logs/$1.log started=$SECONDS
  trap "log '$1 FAILED; the end of $logfile:'; tail -n 40 '$logfile' >&2" EXIT
  "$@" >"$logfile" 2>&1
  trap - EXIT
  log "$1: $((SECONDS - started)) s"
}

main() {
  WORK=$CACHE_DIR/$(cat "$SCRIPT" "$(dirname "$SCRIPT")"/{debian-sources,ffmpeg-components}.sh \
    "$FFMPEG_COMPONENTS" "$(dirname "$SCRIPT")"/patches/*.patch | sha256sum | cut -c1-16)
  PREFIX=$WORK/prefix SRC=$WORK/src BUILD=$WORK/build
  # One build per prefix at a time; whoever waits finds it complete.
  mkdir -p "$WORK"
  local lock
  exec {lock}>"$WORK/lock"
  flock "$lock"
  if [ ! -f "$PREFIX/.complete" ]; then
    local started=$SECONDS
    rm -rf "$PREFIX" "$WORK/logs"
    mkdir -p "$WORK/logs"
    log "fetching Debian's source packages of ${COMPONENTS[*]} (logs: $WORK/logs)"
    logged fetch_sources
    # Side by side: each one's configure runs on one core for a good part of its time.
    log "building static ${COMPONENTS[*]} with $(nproc) jobs each"
    local lane component builds=() build failed=0
    for lane in "${LANES[@]}"; do
      (for component in $lane; do logged "build_${component//-/_}" || exit 1; done) &
      builds+=($!)
    done
    for build in "${builds[@]}"; do wait "$build" || failed=1; done
    [ "$failed" = 0 ]
    # From here on only the prefix, with the licence notices, is needed.
    rm -rf "$BUILD" "$SRC" "$WORK/downloads"
    touch "$PREFIX/.complete"
    log "done in $((SECONDS - started)) s"
  fi
  echo "$PREFIX"
}

main "$@"
