#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and run.sh need, when any is missing.
# With --win32 also what the 32-bit Windows build and its tests under Wine need (the i386
# architecture for wine32, mingw-w64, nasm for libjpeg-turbo's SIMD, dpkg-dev for its source).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  libjpeg62-turbo-dev libturbojpeg0-dev
  libx11-dev libxext-dev libxtst-dev libpng-dev libgtest-dev
  libcli11-dev  # the program's command line (header-only; the Windows build uses it too)
  libstb-dev    # --save's PNG writer (stb_image_write.h, header-only; the Windows build too)
  nlohmann-json3-dev  # --format json's writer (header-only; the Windows build too)
  valgrind      # the library's record checked from a plain C host
  xvfb jwm
  dpkg-dev  # dpkg-shlibdeps: the Debian package's dependencies; dpkg-source: libjpeg-turbo's
            # source for the fuzz build's instrumented copy
  xz-utils nasm  # unpacking that source; libjpeg-turbo's SIMD code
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

# apt-get that waits while another install holds the package system's lock, instead of failing
# at once with "Could not get lock": dpkg's lock through apt's own timeout option, the lock of
# the package lists (apt-get update), which that option does not cover, by trying again.
lock_wait=600
apt_get() {
  local deadline=$((SECONDS + lock_wait)) log status
  log=$(mktemp)
  while :; do
    status=0
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$log" || [ "$SECONDS" -ge "$deadline" ]; then
      break
    fi
    echo "deps: another install holds apt's lock; waiting for it"
    sleep 5
  done
  rm -f "$log"
  return "$status"
}

echo "Installing: ${missing[*]}"
echo "(waiting up to $((lock_wait / 60)) minutes for apt's lock when another install holds it)"
export DEBIAN_FRONTEND=noninteractive
if [ "$win32" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
  apt_get update -q
fi
if ! apt_get install -y -q --no-install-recommends "${missing[@]}"; then
  apt_get update -q
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi
