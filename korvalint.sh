#!/usr/bin/env bash
# Installs what Korvalint needs on Debian 12, builds it, then starts it
# ("./korvalint.sh start") or runs every test ("./korvalint.sh test").
set -euo pipefail
cd "$(dirname "$0")"

build_packages=(cmake g++ ninja-build pkg-config ccache juce-modules-source
  libjack-jackd2-dev librubberband-dev libavformat-dev libavcodec-dev
  libavutil-dev libswresample-dev libflac-dev libvorbis-dev libogg-dev
  libpng-dev libjpeg-dev zlib1g-dev libfreetype-dev libfftw3-dev libx11-dev libxi-dev
  libcurl4-gnutls-dev ca-certificates fonts-lato xdg-utils)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev gdb xvfb xauth x11-utils x11-apps xdotool imagemagick
  zam-plugins ffmpeg lame flac vorbis-tools aubio-tools sonic-pi-samples jackd2 jack-capture libasound2-plugins
  clang-format)
fuzz_packages=(clang libclang-rt-14-dev)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build DIR TYPE [cmake options]
build() {
  local dir="$1" type="$2"
  shift 2
  # A fresh clone in another folder reuses the compiled JUCE modules from the cache.
  export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" > "$dir-configure.log" \
    || { cat "$dir-configure.log"; exit 1; }
  cmake --build "$dir" -j "$(nproc)"
}

# The audio core's threaded tests again under ThreadSanitizer: the core
# library (JUCE included) and only these tests, in their own build folder.
# A data race between the device and message threads fails the run.
tsan_tests="ThreadStress;Player;Chain;AudioEngine;Take"

# Short runs of every fuzz target (see cmake/extra/fuzz.cmake) from its seeds
# and kept inputs, in a clang build of its own. A crash, a sanitizer report, a
# stall (-timeout) or a runaway allocation (-rss_limit_mb) fails the run and
# prints the input.
tsan_build() {
  build build-tsan RelWithDebInfo -DKV_SANITIZE=thread -DKV_CORE_ONLY=ON \
    -DKV_BUILD_TESTS=ON -DKV_BUILD_BENCH=OFF "-DKV_CORE_TESTS=$tsan_tests"
}

fuzz_build() {
  export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF > build-fuzz-configure.log \
    || { cat build-fuzz-configure.log; exit 1; }
  cmake --build build-fuzz --target kv_fuzz -j "$(nproc)"
}

# The sanitizer and fuzz builds while the tests run: the tests spend much of
# their time waiting for programs and servers, and the builds take that time.
# They start at a low priority, so that the tests' programs come first, and
# their own process group gets the normal one back once the tests are done.
side_builds_start() {
  setsid -w nice -n 10 bash -c "set -euo pipefail; tsan_tests='$tsan_tests'
    $(declare -f build tsan_build fuzz_build)
    started=\$SECONDS; tsan_build; echo \"took: sanitizer build \$((SECONDS - started)) s\"
    started=\$SECONDS; fuzz_build; echo \"took: fuzz build \$((SECONDS - started)) s\"" \
    > build-side.log 2>&1 &
  side_builds=$!
}
side_builds_finish() {
  renice -n 0 -g "$side_builds" > /dev/null 2>&1 || true
  local status=0
  wait "$side_builds" || status=$?
  side_builds=
  local line
  while read -r line; do
    stage_times+=("$(printf '%-26s %5s s' "${line% *}" "${line##* }") (beside the tests)")
  done < <(grep '^took: ' build-side.log | sed 's/^took: //; s/ s$//')
  [ "$status" -eq 0 ] || { tail -n 100 build-side.log; echo "the sanitizer or fuzz build failed" >&2; exit 1; }
}
side_builds=
end_side_builds() { [ -z "$side_builds" ] || kill -- "-$side_builds" 2> /dev/null || true; }

fuzz() {
  # The targets run side by side, one per thread of the machine; a target that
  # fails leaves a report in its run folder.
  local failed=0 program report
  rm -rf build-fuzz/runs
  for program in "$PWD"/build-fuzz/fuzz/fuzz_*; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    fuzz_one "$program" &
  done
  wait || true
  for report in build-fuzz/runs/*/report; do
    [ -f "$report" ] || continue
    failed=1
    echo "fuzz target $(basename "$(dirname "$report")") failed:"
    cat "$report"
  done
  stage_done "fuzz runs"
  return "$failed"
}

# One fuzz target from its seeds and kept inputs; on a finding, its log's end and
# the input that failed go to the run's report.
fuzz_one() {
  local program="$1" name work extra d input
  name=${program##*/fuzz_}
  work=$PWD/build-fuzz/runs/$name
  rm -rf "$work" && mkdir -p "$work/corpus"
  extra=()
  [ -f "tests/fuzz/$name/fuzz.dict" ] && extra+=(-dict="tests/fuzz/$name/fuzz.dict")
  for d in seeds regressions; do
    [ -d "tests/fuzz/$name/$d" ] && extra+=("tests/fuzz/$name/$d")
  done
  echo "fuzzing $name for ${KV_FUZZ_SECONDS:-30} s"
  if UBSAN_OPTIONS=print_stacktrace=1 "$program" -max_total_time="${KV_FUZZ_SECONDS:-30}" \
      -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" \
      "$work/corpus" "${extra[@]}" > "$work/log" 2>&1; then
    return 0
  fi
  echo "fuzz target $name found something"
  {
    tail -n 80 "$work/log"
    for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
      [ -f "$input" ] || continue
      echo "input that failed $name ($input), base64:"
      base64 "$input"
    done
  } > "$work/report"
  return 1
}

# Each stage's time, printed with the total when the script ends, however it ends.
stage_start=$SECONDS
stage_times=()
stage_done() {
  stage_times+=("$(printf '%-26s %5d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
print_stage_times() {
  [ ${#stage_times[@]} -eq 0 ] && return
  echo "stage times:"
  printf '  %s\n' "${stage_times[@]}"
  printf '  %-26s %5d s\n' "total" "$SECONDS"
}

# The whole tree keeps one style (.clang-format); a file that strays fails the tests.
format_check() {
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find app audio bench main panels platform plugins project sets amp pedals ui update tests -name '*.cpp' -o -name '*.h')
  clang-format --dry-run --Werror "${files[@]}" || { echo "clang-format: the files above stray from .clang-format" >&2; exit 1; }
}

case "${1:-}" in
  start)
    install_packages "${build_packages[@]}"
    build build Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF
    exec build/Korvalint
    ;;
  test)
    trap 'end_side_builds; print_stage_times' EXIT
    install_packages "${build_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}"
    stage_done "packages"
    format_check
    stage_done "style check"
    build build Release -DKV_BUILD_TESTS=ON -DKV_BUILD_BENCH=ON
    stage_done "build"
    side_builds_start
    # Every GUI test process starts an X server of its own; the one around the
    # run is there for anything that looks for a display before that.
    xvfb-run -a -s "-screen 0 1920x1080x24" \
      ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 900
    stage_done "tests (builds beside)"
    side_builds_finish
    stage_done "sanitizer and fuzz builds"
    # The player's single-threaded rate checks take minutes under the sanitizer
    # and add nothing there: 8 kHz only.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" --timeout 900 \
        -E 'PlayerAtRates\..*/(44100|48000|96000)$'
    stage_done "sanitizer tests"
    fuzz
    ;;
  *)
    echo "usage: $0 start|test" >&2
    exit 2
    ;;
esac
