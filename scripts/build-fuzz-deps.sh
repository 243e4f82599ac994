#!/usr/bin/env bash
# Builds the libraries that the fuzz targets reach into, FFmpeg, fdk-aac, simdjson, RE2 and ImGui, as
# static libraries instrumented for libFuzzer's coverage and AddressSanitizer, from Debian 12's
# own source packages, with clang 19, the fuzz build's compiler. Uninstrumented, a fuzzer gets no
# coverage signal from inside them and no memory access of theirs is checked.
# - FFmpeg with the components of scripts/ffmpeg-components.txt, as the program's static FFmpeg,
#   and without its assembly, which neither the coverage nor AddressSanitizer sees into.
# - ImGui's core with 32-bit ImWchar, as the program's static and Windows builds have it: the
#   shown text's characters beyond U+FFFF then take the path they take there.
# - simdjson, RE2 and ImGui also with UndefinedBehaviorSanitizer, as the program's own code. FFmpeg and
#   fdk-aac go without it: their fixed-point code shifts negative values by design, and the fuzz
#   build stops at the first report.
# SDL2 is not here: the fuzz targets never open an output device.
#
# Idempotent: the prefix lives outside the repository in
# ${PELLOWIN_FUZZ_DEPS_CACHE:-~/.cache/pellowin-fuzz-deps}/<hash>/prefix, where <hash> covers this
# script, debian-sources.sh, FFmpeg's component list and the compiler's version, and is built
# only when absent; each build uses PELLOWIN_FUZZ_DEPS_JOBS (default: all cores) jobs. Progress
# goes to standard error; the prefix path is the one line on standard output. scripts/fuzz.sh
# builds the fuzz targets with it as CMake's PELLOWIN_STATIC_PREFIX.
#
# Needs the packages of scripts/install-deps.sh.
set -euo pipefail

SCRIPT=$(realpath "${BASH_SOURCE[0]}")
CACHE_DIR=${PELLOWIN_FUZZ_DEPS_CACHE:-$HOME/.cache/pellowin-fuzz-deps}
JOBS=${PELLOWIN_FUZZ_DEPS_JOBS:-$(nproc)}
CC=clang-19
CXX=clang++-19
# Coverage for libFuzzer, whose runtime the fuzz targets link, and AddressSanitizer.
INSTRUMENT="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g"
# What UndefinedBehaviorSanitizer adds, as the fuzz build's own flags have it.
UNDEFINED="-fsanitize=undefined -fno-sanitize-recover=undefined"

log() { echo "build-fuzz-deps: $*" >&2; }

# shellcheck source=scripts/debian-sources.sh
source "$(dirname "$SCRIPT")/debian-sources.sh"
# shellcheck source=scripts/ffmpeg-components.sh
source "$(dirname "$SCRIPT")/ffmpeg-components.sh"

PACKAGES=(ffmpeg fdk-aac simdjson re2 imgui)

# Downloads and unpacks Debian's source packages into $SRC/<package> (Debian's patches applied).
fetch_sources() {
  update_source_lists "$CACHE_DIR/apt" "main non-free"
  rm -rf "$WORK/downloads" "$SRC"
  mkdir -p "$SRC" "$PREFIX"
  local package
  for package in "${PACKAGES[@]}"; do
    fetch_debian_source "$CACHE_DIR/apt" "$package" "$WORK/downloads" "$SRC/$package"
    echo "$package $package $(debian_source_version "$CACHE_DIR/apt" "$package")" \
      >>"$PREFIX/manifest.txt"
  done
}

build_ffmpeg() {
  # Input comes through the program's own I/O context, so no protocols. Position-independent
  # code, for the position-independent targets it is linked into.
  local src=$SRC/ffmpeg build=$BUILD/ffmpeg listed components
  listed=$(ffmpeg_component_flags)
  mapfile -t components <<<"$listed"
  rm -rf "$build"
  mkdir -p "$build"
  (
    cd "$build"
    "$src/configure" --prefix="$PREFIX" --cc="$CC" --cxx="$CXX" --extra-cflags="$INSTRUMENT" \
      --extra-ldflags=-fsanitize=address --disable-asm --enable-static --disable-shared \
      --enable-pic --disable-doc --disable-programs --disable-autodetect --disable-network \
      --disable-everything --disable-avdevice --disable-avfilter --disable-swscale \
      --disable-postproc "${components[@]}"
  )
  make -C "$build" -j"$JOBS"
  make -C "$build" install
}

build_fdk_aac() {
  local src=$SRC/fdk-aac build=$BUILD/fdk-aac
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_FLAGS="$INSTRUMENT" \
    -DCMAKE_CXX_FLAGS="$INSTRUMENT" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_PROGRAMS=OFF \
    -DFDK_AAC_INSTALL_CMAKE_CONFIG_MODULE=OFF
  cmake --build "$build" -j"$JOBS"
  cmake --install "$build"
}

build_simdjson() {
  # simdjson is one source file beside its one header; the package file says what Debian's says.
  local src=$SRC/simdjson build=$BUILD/simdjson
  rm -rf "$build"
  mkdir -p "$build" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  local flags
  read -ra flags <<<"-std=c++17 -O2 -fPIC $INSTRUMENT $UNDEFINED -DSIMDJSON_THREADS_ENABLED=1"
  "$CXX" "${flags[@]}" -c "$src/singleheader/simdjson.cpp" -o "$build/simdjson.o"
  ar rcs "$PREFIX/lib/libsimdjson.a" "$build/simdjson.o"
  install -m 0644 "$src/singleheader/simdjson.h" "$PREFIX/include/"
  local version
  version=$(sed -n 's/^#define SIMDJSON_VERSION "\?\([0-9.]*\)"\?$/\1/p' "$src/singleheader/simdjson.h")
  cat >"$PREFIX/lib/pkgconfig/simdjson.pc" <<EOT
prefix=$PREFIX
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: simdjson
Description: Parsing gigabytes of JSON per second
Version: $version
Cflags: -I\${includedir} -DSIMDJSON_THREADS_ENABLED=1
Libs: -L\${libdir} -lsimdjson
EOT
}

build_re2() {
  # RE2's own makefile, in its source tree: the static library, its headers and re2.pc. Debian's
  # source leaves out the generated Unicode tables; they are made again from unicode-data.
  local make=(make -C "$SRC/re2" REBUILD_TABLES=1 CXX="$CXX"
    CXXFLAGS="-O2 $INSTRUMENT $UNDEFINED" prefix="$PREFIX")
  "${make[@]}" -j"$JOBS" static
  "${make[@]}" static-install
}

build_imgui() {
  # The core and imgui_stdlib, which the panel's code and the shown text use; neither the FreeType
  # builder nor the backends: the fuzz targets draw nothing.
  local src=$SRC/imgui build=$BUILD/imgui source flags
  rm -rf "$build"
  mkdir -p "$build" "$PREFIX/include/imgui" "$PREFIX/lib/pkgconfig"
  read -ra flags <<<"-std=c++17 -O2 -fPIC $INSTRUMENT $UNDEFINED -DIMGUI_USE_WCHAR32 -I$src"
  for source in imgui imgui_draw imgui_tables imgui_widgets misc/cpp/imgui_stdlib; do
    "$CXX" "${flags[@]}" -c "$src/$source.cpp" -o "$build/${source##*/}.o"
  done
  ar rcs "$PREFIX/lib/libimgui.a" "$build"/*.o
  install -m 0644 "$src"/*.h "$src/misc/cpp/imgui_stdlib.h" "$PREFIX/include/imgui/"
  cat >"$PREFIX/lib/pkgconfig/imgui.pc" <<EOT
prefix=$PREFIX
includedir=\${prefix}/include/imgui
libdir=\${prefix}/lib

Name: imgui
Description: Dear ImGui's core, instrumented
Version: 1.86
Cflags: -I\${includedir} -DIMGUI_USE_WCHAR32
Libs: -L\${libdir} -limgui
EOT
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
  WORK=$CACHE_DIR/$({
    cat "$SCRIPT" "$(dirname "$SCRIPT")"/{debian-sources,ffmpeg-components}.sh "$FFMPEG_COMPONENTS"
    "$CXX" --version
  } | sha256sum | cut -c1-16)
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
    log "fetching Debian's ${PACKAGES[*]} source packages (logs: $WORK/logs)"
    logged fetch_sources
    # FFmpeg beside the others: its configure runs on one core for a good part of its time.
    log "building an instrumented FFmpeg, fdk-aac, simdjson, RE2 and ImGui with $JOBS jobs each"
    local ffmpeg others failed=0
    logged build_ffmpeg &
    ffmpeg=$!
    (
      logged build_fdk_aac
      logged build_simdjson
      logged build_re2
      logged build_imgui
    ) &
    others=$!
    wait "$ffmpeg" || failed=1
    wait "$others" || failed=1
    [ "$failed" = 0 ]
    rm -rf "$BUILD" "$SRC" "$WORK/downloads"
    touch "$PREFIX/.complete"
    log "done in $((SECONDS - started)) s"
  fi
  echo "$PREFIX"
}

main "$@"
