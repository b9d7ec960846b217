#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and run.sh need, when any is missing.
# With --win32 also what the 32-bit Windows build and its tests under Wine need (the i386
# architecture for wine32, mingw-w64, nasm for libjpeg-turbo's SIMD, dpkg-dev for its source).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  libjpeg62-turbo-dev libturbojpeg0-dev
  libx11-dev libxext-dev libxtst-dev libpng-dev libgtest-dev
  xvfb jwm
  dpkg-dev  # dpkg-shlibdeps: the Debian package's dependencies
)

win32_packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix nasm dpkg-dev xz-utils
  wine wine32:i386
)
win32=0
[ "${1:-}" = "--win32" ] && win32=1 && packages+=("${win32_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "$win32" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
  "${sudo[@]}" apt-get update -q
fi
if ! "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
