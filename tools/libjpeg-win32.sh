#!/usr/bin/env bash
# Builds libjpeg-turbo for 32-bit Windows (static, SIMD required, TurboJPEG too) from Debian's
# source package of the installed version, with cmake/mingw-w64-i686.cmake, and installs it into
# DEST (include/, lib/libjpeg.a, lib/libturbojpeg.a). Prints DEST. Does nothing but print it when
# the libraries are already there.
#   tools/libjpeg-win32.sh DEST
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: tools/libjpeg-win32.sh DEST" >&2; exit 2; }
dest=$(mkdir -p "$1" && cd "$1" && pwd)
if [ -f "$dest/lib/libjpeg.a" ] && [ -f "$dest/lib/libturbojpeg.a" ]; then
  echo "$dest"
  exit 0
fi

src=$(tools/libjpeg-source.sh)
echo "libjpeg-win32: building $src for i686 into $dest" >&2
build="$dest/build"
rm -rf "$build"
# A Unix install prefix: the default for a Windows target (c:/...) cannot be created here.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake" -DCMAKE_INSTALL_PREFIX="$dest" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DREQUIRE_SIMD=ON -DWITH_TURBOJPEG=ON >&2
cmake --build "$build" -j "$(nproc)" --target jpeg-static turbojpeg-static >&2
mkdir -p "$dest/include" "$dest/lib"
cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$src/turbojpeg.h" "$build/jconfig.h" \
  "$dest/include/"
cp "$build/libjpeg.a" "$build/libturbojpeg.a" "$dest/lib/"
rm -rf "$build"
echo "$dest"
