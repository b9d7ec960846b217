#!/usr/bin/env bash
# tools/fuzz.sh [MINUTES]: runs the decoder's fuzz target (build-asan/bin/fuzz_read, the sanitizer
# build with the instrumented libjpeg-turbo) for MINUTES (default 60) on as many workers as the
# machine's cores and memory allow, each under its own memory limit, then prints the figures.
#
# The corpus is kept between runs outside the repo, in $FUZZ_DIR (default
# ~/.cache/jpgtest-fuzz): corpus/ grows, findings/ gets the inputs that crashed, timed out or
# ran out of memory, logs/ a folder of worker logs a run. Minimise a find with
#   build-asan/bin/fuzz_read -minimize_crash=1 -runs=10000 FILE
# and commit it to tests/jdec/fuzz_regressions/ once it is mended.
#
# FUZZ_WORKERS caps the workers (on a shared machine); FUZZ_MAX_LEN (default 8192) caps an
# input's length: the library's work budget grows with the input, so longer inputs run slower.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
dir=${FUZZ_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/jpgtest-fuzz}
max_len=${FUZZ_MAX_LEN:-8192}
rss_mb=2048

tools/deps.sh
if [ ! -f build-asan/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DJPGTEST_SANITIZE=ON
fi
cmake --build build-asan --target fuzz_read mkjpeg

# A worker a core, as long as each has its memory limit and half as much again to spare.
cores=$(nproc)
mem_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
workers=$((mem_mb / (rss_mb * 3 / 2)))
[ "$workers" -le "$cores" ] || workers=$cores
if [ -n "${FUZZ_WORKERS:-}" ] && [ "$FUZZ_WORKERS" -lt "$workers" ]; then workers=$FUZZ_WORKERS; fi
[ "$workers" -ge 1 ] || workers=1

mkdir -p "$dir/corpus" "$dir/findings" "$dir/logs" "$dir/mkjpeg-seeds"
build-asan/bin/mkjpeg --corpus "$dir/mkjpeg-seeds"
# The run uses its own copy, so that rebuilding build-asan meanwhile does not change it.
cp build-asan/bin/fuzz_read "$dir/fuzz_read"
run="$dir/logs/run-$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$run"
echo "fuzz: $workers workers for $minutes min (cores $cores, ${mem_mb} MB available," \
     "${rss_mb} MB each), corpus $dir/corpus, logs $run"

# Fork mode: the workers are child processes on parts of the corpus, their finds merged into it
# as they come; a crash, timeout or memory overrun is saved to findings/ and the run goes on.
# They run in a process group of their own, stopped when the time is up (or this script is
# interrupted).
seconds=$((minutes * 60))
(cd "$run" && exec setsid "$dir/fuzz_read" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 \
  -ignore_ooms=1 -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb="$rss_mb" \
  -timeout=10 -dict="$OLDPWD/tests/jdec/jpeg.dict" -artifact_prefix="$dir/findings/" \
  "$dir/corpus" "$OLDPWD/tests/jdec/fuzz_seeds" "$dir/mkjpeg-seeds" "$OLDPWD/tests/jdec/fuzz_regressions" \
  > "$run/fuzz.log" 2>&1) &
group=$!
stop() {
  kill -INT -- "-$group" 2>/dev/null || true
  sleep 5
  kill -KILL -- "-$group" 2>/dev/null || true
}
trap 'stop; exit 130' INT TERM
for ((waited = 0; waited < seconds + 30; waited += 5)); do
  kill -0 "$group" 2>/dev/null || break
  sleep 5
done
stop
trap - INT TERM
status=0
wait "$group" || status=$?

# The last report line: executions (its first field), coverage (cov), features (ft), and the
# crashes, timeouts and memory overruns found.
last=$(grep -E '^#[0-9]+: cov: ' "$run/fuzz.log" | tail -n 1 || true)
executions=${last%%:*}
echo "fuzz: status $status; executions ${executions#\#}; last report: ${last:-none}"
echo "fuzz: corpus $(find "$dir/corpus" -type f | wc -l) files, findings" \
     "$(find "$dir/findings" -type f | wc -l) (in $dir/findings)"
