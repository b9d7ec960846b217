#!/usr/bin/env bash
# Builds everything and runs every test: the release build's tests, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer (with clang, which also builds the fuzzer), then
# the 32-bit Windows build and its tests under Wine (which use the release build's harness).
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh

jobs=$(nproc)
# The configurations are CMakePresets.json's.
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
# The asan test preset turns LeakSanitizer on, with tests/lsan.supp for system libraries' leaks;
# the programs the tests start inherit it.
ctest --preset asan -j "$jobs"

tools/deps.sh --win32
cmake --preset win32
cmake --build --preset win32 -j "$jobs"
ctest --preset win32 -j "$jobs"
