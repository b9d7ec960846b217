#!/usr/bin/env bash
# Builds a Release into build/, makes a 640 x 480 test card as build/run/testinp.jpg and runs
# jpgtest there: in a window on $DISPLAY when there is one (press a key to end it), else (or
# with --xvfb) inside a private Xvfb, printing the screenshot's path, the report rows read back
# from it and the exit code.
set -euo pipefail
cd "$(dirname "$0")"

headless=0
case "${1:-}" in
  --xvfb) headless=1 ;;
  "") [ -n "${DISPLAY:-}" ] || headless=1 ;;
  *) echo "usage: ./run.sh [--xvfb]" >&2; exit 2 ;;
esac

tools/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target jpgtest jdec10 testcard xharness

run_dir=build/run
mkdir -p "$run_dir"
build/bin/testcard "$run_dir/testinp.jpg"

if [ "$headless" -eq 0 ]; then
  echo "jpgtest is running in a window on $DISPLAY; press a key in it to end."
  set +e
  (cd "$run_dir" && ../bin/jpgtest)
  code=$?
  set -e
  echo "exit: $code"
  exit "$code"
fi

shot="$PWD/$run_dir/screenshot.png"
set +e
output=$(build/bin/xharness run --dir "$run_dir" --shot "$shot" --rows 3 --key Return \
  -- "$PWD/build/bin/jpgtest")
code=$?
set -e
printf '%s\n' "$output" | grep -E '^(screenshot|row [123]|exit|signal):' || true
printf '%s\n' "$output" | sed -n '/^stdout:$/,$p'
exit "$code"
