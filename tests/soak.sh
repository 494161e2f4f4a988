#!/usr/bin/env bash
# Runs the whole test suite N times (default 5) with as many jobs as the
# machine has threads while a CPU load of half those threads runs beside it,
# and names every test that failed in any run. A test that passes only on a
# quiet machine fails here. Builds once first, as the test command does.
#   tests/soak.sh [N]
set -uo pipefail
cd "$(dirname "$0")/.."

runs="${1:-5}"
threads="$(nproc)"
load=$(( threads / 2 > 0 ? threads / 2 : 1 ))

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if ! command -v stress-ng > /dev/null; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng
fi

export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# A build folder made by the test command is taken as it is (configuring it again
# would have every test relinked).
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=ON -DKV_BUILD_BENCH=ON \
    > build-configure.log || { cat build-configure.log; exit 1; }
fi
cmake --build build -j "$threads" || exit 1

stress-ng --cpu "$load" --timeout 0 --quiet &
stress=$!
trap 'kill "$stress" 2> /dev/null; wait "$stress" 2> /dev/null' EXIT

logs="build/soak"
rm -rf "$logs" && mkdir -p "$logs"
passed=0
for run in $(seq 1 "$runs"); do
  start=$SECONDS
  if xvfb-run -a -s "-screen 0 1920x1080x24" \
      ctest --test-dir build --output-on-failure -j "$threads" --timeout 900 > "$logs/run-$run.log" 2>&1; then
    passed=$((passed + 1))
    echo "run $run of $runs: passed ($((SECONDS - start)) s, load $(cut -d' ' -f1 /proc/loadavg))"
  else
    echo "run $run of $runs: FAILED ($((SECONDS - start)) s, load $(cut -d' ' -f1 /proc/loadavg)); log in $logs/run-$run.log"
    sed -n '/The following tests FAILED:/,$p' "$logs/run-$run.log" | grep -E '^\s+[0-9]+ - ' | sed 's/^/  /'
  fi
done
echo "soak: $passed of $runs runs passed with $load threads of load beside $threads jobs"
[ "$passed" -eq "$runs" ]
