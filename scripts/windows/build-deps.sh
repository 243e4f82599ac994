#!/usr/bin/env bash
# Builds every dependency of the Windows (x86-64) program as static libraries with pkg-config files
# into one prefix, cross-compiled with MinGW-w64 from Debian 12's own source packages.
#
# Idempotent: the prefix lives outside the repository in
# ${PELLOWIN_WINDOWS_CACHE:-~/.cache/pellowin-windows}/<hash>/prefix, where <hash> covers this
# script, its patches and those of scripts/patches, the toolchain files and FFmpeg's component
# list (scripts/ffmpeg-components.*), and it is built only when absent (an interrupted build
# resumes after the last finished library).
# Progress goes to standard error; the prefix path is the one line on standard output.
#
# Needs the packages of `scripts/install-deps.sh windows`.
set -euo pipefail

SCRIPT=$(realpath "${BASH_SOURCE[0]}")
SCRIPT_DIR=$(dirname "$SCRIPT")
REPO_DIR=$(realpath "$SCRIPT_DIR/../..")
TOOLCHAIN_FILE=$REPO_DIR/cmake/mingw-w64-x86_64.cmake
HOST=x86_64-w64-mingw32
CACHE_DIR=${PELLOWIN_WINDOWS_CACHE:-$HOME/.cache/pellowin-windows}

# Debian 12 source packages, by the name each library's build step uses.
declare -A SOURCE_PACKAGES=(
  [sdl2]=libsdl2 [nghttp2]=nghttp2 [curl]=curl [simdjson]=simdjson [re2]=re2
  [googletest]=googletest [imgui]=imgui [fdk-aac]=fdk-aac [ffmpeg]=ffmpeg
  [freetype]=freetype [fribidi]=fribidi
)
# Two lanes of about equal length, each in its order (curl needs nghttp2, imgui SDL2's headers
# and FreeType).
LANES=("nghttp2 curl fribidi ffmpeg" "sdl2 freetype imgui fdk-aac re2 googletest simdjson")
# The licence notices in each source tree, installed to $PREFIX/share/licenses/<library>/.
declare -A LICENCES=(
  [sdl2]=LICENSE.txt [nghttp2]=COPYING [curl]=COPYING [simdjson]=LICENSE [re2]=LICENSE
  [googletest]=LICENSE [imgui]=LICENSE.txt [fdk-aac]=NOTICE [ffmpeg]="LICENSE.md COPYING.LGPLv2.1"
  [freetype]="LICENSE.TXT docs/FTL.TXT" [fribidi]=COPYING
)

log() { echo "build-deps: $*" >&2; }

inputs_hash() {
  cat "$SCRIPT" "$REPO_DIR/scripts/debian-sources.sh" "$SCRIPT_DIR"/patches/*.patch \
    "$REPO_DIR"/scripts/patches/*.patch \
    "$TOOLCHAIN_FILE" "$REPO_DIR/cmake/mingw-w64-pkg-config" \
    "$REPO_DIR/scripts/ffmpeg-components.sh" "$FFMPEG_COMPONENTS" |
    sha256sum | cut -c1-16
}

# --- sources ---------------------------------------------------------------------------------

# shellcheck source=scripts/debian-sources.sh
source "$REPO_DIR/scripts/debian-sources.sh"
# shellcheck source=scripts/ffmpeg-components.sh
source "$REPO_DIR/scripts/ffmpeg-components.sh"

fetch_sources() {
  update_source_lists "$CACHE_DIR/apt" "main non-free"
  local library
  for library in ${LANES[*]}; do fetch_source "$library"; done
}

# Downloads and unpacks one source package into $SRC/<library> (Debian's patches applied).
fetch_source() {
  local library=$1
  [ -d "$SRC/$library" ] && return
  fetch_debian_source "$CACHE_DIR/apt" "${SOURCE_PACKAGES[$library]}" "$WORK/downloads" \
    "$SRC/$library"
}

# --- build steps -----------------------------------------------------------------------------
# Each runs inside the make job server of build_all: the sub-makes take their jobs from it.

cmake_build() {
  local library=$1
  shift
  cmake -S "$SRC/$library" -B "$WORK/build/$library" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DPELLOWIN_WINDOWS_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF "$@"
  make -C "$WORK/build/$library" install
}

build_sdl2() {
  # Only what the window, OpenGL and the audio output need.
  cmake_build sdl2 -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_LOCALE=OFF \
    -DSDL_MISC=OFF -DSDL_RENDER=OFF -DSDL_VULKAN=OFF -DSDL_OPENGLES=OFF
}

build_nghttp2() {
  # MinGW's clock_gettime lives in winpthread, which a static link cannot order; nghttp2 falls
  # back to GetTickCount64.
  cmake_build nghttp2 -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=0
  sed -i 's/^Cflags: .*/& -DNGHTTP2_STATICLIB/' "$PREFIX/lib/pkgconfig/libnghttp2.pc"
}

build_curl() {
  local src=$SRC/curl
  # Debian's tree ends with the GnuTLS and NSS flavour patches applied; this is the plain one.
  if [ ! -f "$src/.pellowin-patched" ]; then
    patch -d "$src" -R -p1 <"$src/debian/patches/99_nss.patch"
    patch -d "$src" -R -p1 <"$src/debian/patches/90_gnutls.patch"
    patch -d "$src" -p1 <"$SCRIPT_DIR/patches/curl-schannel-alpn.patch"
    local patch
    for patch in "$REPO_DIR"/scripts/patches/curl-*.patch; do patch -d "$src" -p1 <"$patch"; done
    touch "$src/.pellowin-patched"
  fi
  # NGHTTP2_STATICLIB: curl's own nghttp2 lookup does not pass on the static library's define.
  cmake_build curl -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DUSE_NGHTTP2=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON \
    -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF
  local pc=$PREFIX/lib/pkgconfig/libcurl.pc
  sed -i -e 's/^Cflags: .*/& -DCURL_STATICLIB/' -e "s|$PREFIX/lib/libnghttp2.a|-lnghttp2|" "$pc"
}

build_simdjson() {
  cmake_build simdjson -DSIMDJSON_DEVELOPER_MODE=OFF
}

build_re2() {
  local src=$SRC/re2
  # Debian's +dfsg tarball leaves out the generated tables; generate them as Debian's rules do.
  (
    cd "$src"
    perl re2/make_perl_groups.pl >re2/perl_groups.cc
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
  )
  cmake_build re2 -DRE2_BUILD_TESTING=OFF
  local version
  version=$(sed -n 's/.*(\([0-9]*\)+dfsg.*/\1/p;q' "$src/debian/changelog")
  cat >"$PREFIX/lib/pkgconfig/re2.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: $version
Libs: -L\${libdir} -lre2
Cflags: -I\${includedir}
EOF
}

build_googletest() {
  cmake_build googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_imgui() {
  # Dear ImGui ships no build: its core, imgui_stdlib, the FreeType font builder and the SDL2 and
  # OpenGL3 backends, with its own bundled stb copies, go into libimgui.a, as in Debian's package.
  # With 32-bit ImWchar, so that characters beyond U+FFFF (most emoji) reach the fonts; the
  # define is in the Cflags too: the library and its users must agree on ImWchar's size.
  local src=$SRC/imgui build=$WORK/build/imgui include=$PREFIX/include/imgui
  local defines=-DIMGUI_USE_WCHAR32
  local sources=(imgui.cpp imgui_demo.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp
    misc/cpp/imgui_stdlib.cpp misc/freetype/imgui_freetype.cpp
    backends/imgui_impl_sdl.cpp backends/imgui_impl_opengl3.cpp)
  local cflags
  cflags=$(PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig pkg-config --cflags-only-I sdl2 freetype2)
  local objects=("${sources[@]##*/}")
  mkdir -p "$build"
  cat >"$build/Makefile" <<EOF
vpath %.cpp $src $src/misc/cpp $src/misc/freetype $src/backends
libimgui.a: ${objects[*]/%.cpp/.o}
	$HOST-ar rcs \$@ \$^
%.o: %.cpp
	$HOST-g++-posix -O2 $defines -I$src $cflags -c \$< -o \$@
EOF
  make -C "$build"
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
  cat >"$PREFIX/lib/pkgconfig/gl.pc" <<EOF
Name: gl
Description: Windows' OpenGL 1.1 entry points; the rest comes through wglGetProcAddress
Version: 1.1
Libs: -lopengl32
Cflags:
EOF
}

build_freetype() {
  # Outlines only: no compressed fonts, no colour bitmaps, no shaping.
  cmake_build freetype -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}

build_fribidi() {
  # Only the library: its tables come generated in the source package.
  local build=$WORK/build/fribidi
  mkdir -p "$build"
  (
    cd "$build"
    "$SRC/fribidi/configure" --host="$HOST" CC="$HOST-gcc-posix" --prefix="$PREFIX" \
      --enable-static --disable-shared --disable-docs
  )
  make -C "$build/lib" install
  make -C "$build" install-pkgconfigDATA
}

build_fdk-aac() {
  cmake_build fdk-aac -DBUILD_PROGRAMS=OFF -DFDK_AAC_INSTALL_CMAKE_CONFIG_MODULE=OFF
}

build_ffmpeg() {
  # Only the components of scripts/ffmpeg-components.txt; input comes through the program's own
  # I/O context, so no protocols.
  local build=$WORK/build/ffmpeg listed components
  listed=$(ffmpeg_component_flags)
  mapfile -t components <<<"$listed"
  mkdir -p "$build"
  (
    cd "$build"
    "$SRC/ffmpeg/configure" --prefix="$PREFIX" --target-os=mingw32 --arch=x86_64 \
      --cross-prefix="$HOST-" --cc="$HOST-gcc-posix" --cxx="$HOST-g++-posix" \
      --enable-static --disable-shared --disable-debug --disable-doc --disable-programs \
      --disable-autodetect --enable-w32threads --disable-network --disable-everything \
      --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc \
      "${components[@]}"
  )
  make -C "$build" install
}

install_licences() {
  local file
  for file in ${LICENCES[$1]}; do
    install -D -m 0644 "$SRC/$1/$file" "$PREFIX/share/licenses/$1/$file"
  done
}

# Runs one library's step (a process of its own, started by make) with its output in the log
# folder and its time in times.txt.
run_step() {
  local library=$1 logfile=$WORK/logs/$1.log started
  started=$(date +%s)
  log "$library: building (log: $logfile)"
  # A descriptor of bash's choosing: make's job server pipes are inherited on low ones.
  local console
  exec {console}>&2 >"$logfile" 2>&1
  trap "echo 'build-deps: $library: FAILED; the end of its log:' >&$console; tail -n 40 '$logfile' >&$console" EXIT
  "build_$library"
  install_licences "$library"
  trap - EXIT
  exec 2>&"$console"
  local seconds=$(($(date +%s) - started))
  echo "$library $seconds" >>"$WORK/times.txt"
  log "$library: done in ${seconds} s"
  touch "$WORK/stamps/$library"
}

# The lanes run side by side on one make job server: a configure step takes one job, a compile
# every job that is free.
build_all() {
  local makefile=$WORK/steps.mk lane library previous
  {
    echo "all: $(for library in ${LANES[*]}; do printf '%s ' "$WORK/stamps/$library"; done)"
    for lane in "${LANES[@]}"; do
      previous=
      for library in $lane; do
        echo "$WORK/stamps/$library: $previous"
        printf '\t+@bash %q step %s\n' "$SCRIPT" "$library"
        previous=$WORK/stamps/$library
      done
    done
  } >"$makefile"
  make -j"$(nproc)" -f "$makefile"
}

report_times() {
  local total=$(($(date +%s) - $1))
  log "times in seconds (the two lanes overlap):"
  while read -r library seconds; do log "  $library $seconds"; done <"$WORK/times.txt"
  log "  total (wall clock) $total"
}

main() {
  WORK=$CACHE_DIR/$(inputs_hash)
  PREFIX=$WORK/prefix
  SRC=$WORK/src
  export WORK PREFIX SRC
  if [ "${1:-}" = step ]; then
    run_step "$2"
    return
  fi
  # One build per prefix at a time; whoever waits finds it complete.
  mkdir -p "$WORK"
  local lock
  exec {lock}>"$WORK/lock"
  flock "$lock"
  if [ ! -f "$PREFIX/.complete" ]; then
    local started
    started=$(date +%s)
    mkdir -p "$WORK/stamps" "$WORK/logs" "$SRC" "$PREFIX"
    log "fetching the Debian source packages (log: $WORK/logs/sources.log)"
    fetch_sources >>"$WORK/logs/sources.log" 2>&1
    build_all
    report_times "$started"
    # From here on only the prefix, with the licence notices, is needed.
    rm -rf "$WORK/build" "$SRC" "$WORK/downloads"
    touch "$PREFIX/.complete"
  fi
  echo "$PREFIX"
}

main "$@"
