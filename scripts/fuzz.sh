#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60) on its seeds, one per core at a time, in a
# build folder configured with -DSKM_FUZZ=ON (CI: its AddressSanitizer build, where GCC
# gives the targets the standalone driver of fuzz/StandaloneDriver.cpp; with clang they
# are libFuzzer's and take the same arguments). A failing input is written as
# <build>/fuzz-out/<target>-crash-input and the script stops with an error.
#   bash scripts/fuzz.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-asan}
SECONDS_EACH=${2:-60}
ROOT=$PWD

# target name -> seed folder (relative to the checkout, or made below under fuzz-out/).
declare -A SEEDS=(
  [imagefiles_tga_fuzzer]=fuzz/imagefiles/tga/seeds
  [imagefiles_psd_fuzzer]=fuzz/imagefiles/psd/seeds
  [imagefiles_hdr_fuzzer]=fuzz/imagefiles/hdr/seeds
  [imagefiles_bmp_fuzzer]=fuzz/imagefiles/bmp/seeds
  [annotation_load_fuzzer]=fuzz/annotation/seeds
  [skm_fuzz_svgpath]=fuzz/controls/seeds
  [skm_mediafw_fuzz]=$BUILD_DIR/fuzz-out/mediafw-seeds
)
TARGETS=(imagefiles_tga_fuzzer imagefiles_psd_fuzzer imagefiles_hdr_fuzzer imagefiles_bmp_fuzzer
         annotation_load_fuzzer skm_fuzz_svgpath skm_mediafw_fuzz)

cmake --build "$BUILD_DIR" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${TARGETS[@]}"

# The movie reader's seeds: tiny movies in the containers and codecs users bring, made
# here rather than kept in the tree.
OUT="$BUILD_DIR/fuzz-out"
mkdir -p "$OUT/mediafw-seeds"
make_movie() {  # name, ffmpeg output options
  local name=$1; shift
  [ -s "$OUT/mediafw-seeds/$name" ] && return 0
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=32x24:rate=25:duration=0.24" \
    "$@" "$OUT/mediafw-seeds/$name"
}
make_movie h264.mp4 -c:v libx264 -pix_fmt yuv420p -g 3 -bf 2
make_movie mpeg4.avi -c:v mpeg4
make_movie vp9.webm -c:v libvpx-vp9 -deadline realtime
make_movie mjpeg.mkv -c:v mjpeg -pix_fmt yuvj420p

# Sanitizer reports stop the run at the first fault; leaks are left to the test suite
# (FFmpeg and Qt keep process-wide allocations a short-lived target does not free).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# As many targets at a time as there are cores: each is single-threaded, and CI's time is
# bounded; each still runs its full SECONDS.
JOBS=${SKM_FUZZ_JOBS:-$(nproc)}
run_one() {  # target, executable, seeds folder; its result is the target's exit code
  local t=$1 exe=$2 seeds=$3
  # libFuzzer adds what it finds to its first folder: a scratch one, never the seeds.
  mkdir -p "$OUT/$t-corpus"
  nice -n 10 "$exe" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2560 \
      -artifact_prefix="$OUT/$t-" "$OUT/$t-corpus" "$seeds" >"$OUT/$t.log" 2>&1
}
failed=0
declare -A PIDS=()
report() {  # target: waits for it and prints its last line, or its failure
  local t=$1
  if ! wait "${PIDS[$t]}"; then
    echo "fuzz: $t FAILED (log: $OUT/$t.log; input: $OUT/$t-crash-input or libFuzzer's crash file)" >&2
    tail -n 40 "$OUT/$t.log" >&2
    failed=1
  else
    echo "fuzz: $t: $(tail -n 1 "$OUT/$t.log")"
  fi
}
running=()
for t in "${TARGETS[@]}"; do
  exe=$(find "$BUILD_DIR/fuzz" -type f -name "$t" -perm -u+x | head -n 1)
  if [ -z "$exe" ]; then echo "fuzz: $t was not built" >&2; failed=1; continue; fi
  seeds=${SEEDS[$t]}
  case $seeds in /*) ;; *) seeds="$ROOT/$seeds" ;; esac
  if [ "${#running[@]}" -ge "$JOBS" ]; then
    report "${running[0]}"
    running=("${running[@]:1}")
  fi
  echo "fuzz: $t for ${SECONDS_EACH} s on $seeds"
  run_one "$t" "$exe" "$seeds" &
  PIDS[$t]=$!
  running+=("$t")
done
for t in "${running[@]}"; do report "$t"; done
exit $failed
