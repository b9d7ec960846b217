#!/usr/bin/env bash
# Builds libjpeg-turbo for 32-bit Windows (static, SIMD required, TurboJPEG too) from Debian's
# source package of the installed version, with cmake/mingw-w64-i686.cmake, and installs it into
# DEST (include/, lib/libjpeg.a, lib/libturbojpeg.a). Prints DEST. Does nothing but print it when
# the libraries of this script's build options are already there.
# libjpeg.a is built without TurboJPEG and with NO_GETENV, as the Linux library's copy
# (cmake/libjpeg.cmake): its SIMD flags are then a plain global, not emulated thread-local
# storage that every thread allocates on first use, and it reads no environment variable.
# libturbojpeg.a, for the bench alone, is a build of its own.
#   tools/libjpeg-win32.sh DEST
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: tools/libjpeg-win32.sh DEST" >&2; exit 2; }
dest=$(mkdir -p "$1" && cd "$1" && pwd)
options="libjpeg: WITH_TURBOJPEG=OFF NO_GETENV NO_PUTENV; libturbojpeg: separate"
if [ -f "$dest/lib/libjpeg.a" ] && [ -f "$dest/lib/libturbojpeg.a" ] &&
   [ "$(cat "$dest/lib/options" 2>/dev/null)" = "$options" ]; then
  echo "$dest"
  exit 0
fi

src=$(tools/libjpeg-source.sh)
echo "libjpeg-win32: building $src for i686 into $dest" >&2
build="$dest/build"
rm -rf "$build" "$build-turbojpeg"
# A Unix install prefix: the default for a Windows target (c:/...) cannot be created here.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake"
        -DCMAKE_INSTALL_PREFIX="$dest" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DREQUIRE_SIMD=ON)
cmake -S "$src" -B "$build" "${common[@]}" -DWITH_TURBOJPEG=OFF "-DCMAKE_C_FLAGS=-DNO_GETENV -DNO_PUTENV" >&2
cmake --build "$build" -j "$(nproc)" --target jpeg-static >&2
cmake -S "$src" -B "$build-turbojpeg" "${common[@]}" -DWITH_TURBOJPEG=ON >&2
cmake --build "$build-turbojpeg" -j "$(nproc)" --target turbojpeg-static >&2
mkdir -p "$dest/include" "$dest/lib"
cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$src/turbojpeg.h" "$build/jconfig.h" \
  "$dest/include/"
cp "$build/libjpeg.a" "$build-turbojpeg/libturbojpeg.a" "$dest/lib/"
echo "$options" > "$dest/lib/options"
rm -rf "$build" "$build-turbojpeg"
echo "$dest"
