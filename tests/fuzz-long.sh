#!/usr/bin/env bash
# Long fuzzing: runs every fuzz target MINUTES minutes, as many at a time as
# the machine has threads (KV_FUZZ_JOBS to change that), and prints each
# target's runs, coverage and findings. Builds build-fuzz first (clang,
# libFuzzer, sanitizers; see cmake/extra/fuzz.cmake). Each target starts from
# its seeds and kept inputs plus the corpus it grew on earlier long runs
# (build-fuzz/long/<Name>/corpus). Exits non-zero when any target found something.
#
#   tests/fuzz-long.sh 15              every target, 15 minutes each
#   tests/fuzz-long.sh 1 SongLoad      only the named targets
set -u -o pipefail

minutes=${1:-}
if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [ "$minutes" -lt 1 ]; then
  echo "usage: $0 MINUTES [TARGET...]" >&2
  exit 2
fi
shift

cd "$(dirname "$0")/.." || exit 2
root=$PWD
jobs=${KV_FUZZ_JOBS:-$(nproc)}

export CCACHE_BASEDIR="$root" CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF > build-fuzz-configure.log \
  || { cat build-fuzz-configure.log; exit 2; }
cmake --build build-fuzz --target kv_fuzz -j "$jobs" || exit 2

names=()
if [ $# -gt 0 ]; then
  names=("$@")
else
  for program in "$root"/build-fuzz/fuzz/fuzz_*; do
    names+=("${program##*/fuzz_}")
  done
fi

# One target: its own folder for the corpus, the log and what it finds.
run_one() {
  local name=$1 seconds=$2 root=$3
  local work=$root/build-fuzz/long/$name extra=()
  mkdir -p "$work/corpus" "$work/findings"
  rm -f "$work"/findings/* "$work/log"
  [ -f "$root/tests/fuzz/$name/fuzz.dict" ] && extra+=(-dict="$root/tests/fuzz/$name/fuzz.dict")
  for d in seeds regressions; do
    [ -d "$root/tests/fuzz/$name/$d" ] && extra+=("$root/tests/fuzz/$name/$d")
  done
  UBSAN_OPTIONS=print_stacktrace=1 "$root/build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus" "${extra[@]}" > "$work/log" 2>&1
  echo $? > "$work/status"
}
export -f run_one

total=${#names[@]}
waves=$(( (total + jobs - 1) / jobs ))
echo "fuzzing ${total} targets for ${minutes} min each, ${jobs} at a time (about $(( waves * minutes )) min)"
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$(( minutes * 60 ))" "$root"

failed=0
printf '\n%-18s %12s %8s %8s %9s  %s\n' target runs runs/s cov features findings
for name in "${names[@]}"; do
  work=$root/build-fuzz/long/$name
  log=$work/log
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" 2>/dev/null | tail -n1 | grep -oE '[0-9]+$')
  rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" 2>/dev/null | tail -n1 | grep -oE '[0-9]+$')
  line=$(grep -E '^#[0-9]+' "$log" 2>/dev/null | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -n1)
  cov=$(echo "$line" | awk '{print $2}')
  ft=$(echo "$line" | awk '{print $4}')
  findings=$(find "$work/findings" -type f 2>/dev/null | wc -l)
  status=$(cat "$work/status" 2>/dev/null || echo "?")
  what="none"
  if [ "$findings" -gt 0 ] || [ "$status" != 0 ]; then
    failed=1
    what="$findings input(s), exit $status"
  fi
  printf '%-18s %12s %8s %8s %9s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$what"
done

if [ "$failed" -ne 0 ]; then
  for name in "${names[@]}"; do
    work=$root/build-fuzz/long/$name
    status=$(cat "$work/status" 2>/dev/null || echo "?")
    [ "$status" = 0 ] && [ -z "$(ls -A "$work/findings" 2>/dev/null)" ] && continue
    echo
    echo "== $name (exit $status), end of $work/log:"
    grep -E 'ERROR|SUMMARY|runtime error|read wrongly|deadly signal|timeout|out-of-memory' "$work/log" | head -n 20
    for input in "$work"/findings/*; do
      [ -f "$input" ] || continue
      echo "input that failed $name ($input), base64:"
      base64 "$input"
    done
  done
fi
exit "$failed"
