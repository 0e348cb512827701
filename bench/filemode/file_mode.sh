#!/usr/bin/env bash
# Whole-program figures of `glowbeat --test`: wall time, peak memory and
# speed against real time on a 10-minute 48 kHz stereo 32-bit float WAV, side
# by side with a straightforward implementation that shares the reader (so
# only analysis and formatting differ), and a check that both print the same
# levels. Prints figures; fails only when something cannot run.
#
# usage: bench/filemode/file_mode.sh [BUILD_DIR]    (default: build)
# RUNS (default 5) sets the timed runs of each program; the WAV (230 MB) is
# kept in GLOWBEAT_BENCH_DIR (default $TMPDIR/glowbeat-file-mode) for reuse.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
work=${GLOWBEAT_BENCH_DIR:-${TMPDIR:-/tmp}/glowbeat-file-mode}
runs=${RUNS:-5}
seconds=600
mkdir -p "$work"

if [ ! -f "$build/CMakeCache.txt" ]; then "$root/scripts/build" "$build" >/dev/null; fi
cmake --build "$build" --parallel "$(nproc)" --target glowbeat glowbeat_reference_file_mode \
  glowbeat_output_agreement >/dev/null
glowbeat=$build/glowbeat
reference=$build/bench/filemode/glowbeat_reference_file_mode
agreement=$build/bench/filemode/glowbeat_output_agreement

# Tones, a slow sweep and a little noise in each channel, so that levels
# spread over the range as music does; the second channel differs, to show
# that it is read and left out.
wav=$work/stereo-f32-48k-10min.wav
if [ ! -f "$wav" ]; then
  echo "generating $wav"
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "aevalsrc=exprs=\
'0.3*sin(2*PI*110*t)+0.15*sin(2*PI*440*t)+0.1*sin(2*PI*(300+200*sin(2*PI*0.05*t))*t)+0.05*(2*random(0)-1)|\
0.2*sin(2*PI*220*t)+0.05*(2*random(1)-1)':s=48000:d=$seconds" -c:a pcm_f32le -f wav "$wav.part"
  mv "$wav.part" "$wav"
fi

# One run: "wall_seconds peak_rss_kib", output to /dev/null.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  end=$(date +%s%N)
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$(((end - start) / 1000000)) $rss"
}

declare -A walls rss
names=(glowbeat reference decode-only)
run_one() {
  case $1 in
    glowbeat) measure "$glowbeat" --test "$wav" ;;
    reference) measure "$reference" "$wav" ;;
    decode-only) measure "$reference" --decode-only "$wav" ;;
  esac
}

# A first run of each warms the page cache and the dynamic loader.
for name in "${names[@]}"; do run_one "$name" >/dev/null; done
for ((i = 0; i < runs; i++)); do
  for name in "${names[@]}"; do
    read -r ms kib < <(run_one "$name")
    walls[$name]+="$ms "
    rss[$name]=$kib
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
best() { tr ' ' '\n' | grep . | sort -n | head -1; }

echo "file: $wav ($seconds s, 48000 Hz, 2 channels, 32-bit float); $runs runs each, output to /dev/null"
printf '%-12s %10s %10s %12s %14s\n' program "median s" "best s" "peak RSS MB" "x real time"
for name in "${names[@]}"; do
  awk -v name="$name" -v med="$(median <<<"${walls[$name]}")" -v best="$(best <<<"${walls[$name]}")" \
    -v kib="${rss[$name]}" -v seconds="$seconds" \
    'BEGIN {printf "%-12s %10.3f %10.3f %12.1f %14.0f\n", name, med / 1000, best / 1000, kib / 1024, seconds * 1000 / med}'
done
awk -v g="$(median <<<"${walls[glowbeat]}")" -v r="$(median <<<"${walls[reference]}")" \
  'BEGIN {printf "glowbeat / reference (medians): %.2f (goal: under 0.5, and at least 1500 x real time)\n", g / r}'

echo "agreement with the reference, value by value:"
"$glowbeat" --test "$wav" >"$work/glowbeat.txt"
status=0
"$agreement" "$wav" "$work/glowbeat.txt" || status=$?
rm -f "$work/glowbeat.txt" "$work/time.txt"
exit "$status"
