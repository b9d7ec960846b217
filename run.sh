#!/usr/bin/env bash
# Builds a Release into build/, makes a 640 x 480 test card as build/run/testinp.jpg and runs
# jpgtest there: in a window on $DISPLAY when there is one (press a key to end it), else (or
# with --xvfb) inside a private Xvfb, printing the screenshot's path, the report rows read back
# from it and the exit code.
# With --win32 it builds the Windows program too and runs build-win32/bin/jpgtest.exe under Wine
# in build-win32/run, the same way (the Wine prefix is build-win32/wineprefix, made once).
set -euo pipefail
cd "$(dirname "$0")"

headless=0
win32=0
for arg in "$@"; do
  case "$arg" in
    --xvfb) headless=1 ;;
    --win32) win32=1 ;;
    *) echo "usage: ./run.sh [--win32] [--xvfb]" >&2; exit 2 ;;
  esac
done
[ -n "${DISPLAY:-}" ] || headless=1

if [ "$win32" -eq 1 ]; then tools/deps.sh --win32; else tools/deps.sh; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target jpgtest jdec10 testcard xharness

run_dir=build/run
program=("$PWD/build/bin/jpgtest")
client=()
if [ "$win32" -eq 1 ]; then
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$(nproc)" --target jpgtest jdec10
  export WINEPREFIX="$PWD/build-win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all
  [ -f "$WINEPREFIX/system.reg" ] || tests/win32/wine-prefix.sh "$WINEPREFIX"
  run_dir=build-win32/run
  program=(wine "$PWD/build-win32/bin/jpgtest.exe")
  # Without a window manager Wine draws the window's frame itself, around the client area.
  client=(--client 640x480)
fi

mkdir -p "$run_dir"
build/bin/testcard "$run_dir/testinp.jpg"

if [ "$headless" -eq 0 ]; then
  echo "jpgtest is running in a window on $DISPLAY; press a key in it to end."
  set +e
  (cd "$run_dir" && "${program[@]}")
  code=$?
  set -e
  echo "exit: $code"
  exit "$code"
fi

shot="$PWD/$run_dir/screenshot.png"
set +e
output=$(build/bin/xharness run --dir "$run_dir" --shot "$shot" --rows 3 --key Return \
  --title jpgtest "${client[@]}" --timeout 30 -- "${program[@]}")
code=$?
set -e
printf '%s\n' "$output" | grep -E '^(screenshot|row [123]|exit|signal):' || true
printf '%s\n' "$output" | sed -n '/^stdout:$/,$p'
exit "$code"
