#!/usr/bin/env bash
# Whole-program figures of `glowbeat --test`: wall time and peak memory on
# long and short files, side by side with a straightforward implementation
# that shares the FFmpeg reader (FFTW, then hypotf and log10f per bin,
# std::to_chars and stdio) and with decoding alone; each goal printed as a
# ratio measured in the same run. Also checks that the output on one core is
# byte for byte the output on all of them, and that glowbeat and the
# straightforward program print the same levels. Prints figures; fails only
# when something cannot run.
#
# usage: bench/filemode/file_mode.sh [BUILD_DIR]    (default: build)
# RUNS (default 5) sets the timed runs of each program on each long file;
# BASELINE names a glowbeat binary of an earlier version to time beside this
# one (on all cores and on one). The files (about 700 MB) are kept in
# GLOWBEAT_BENCH_DIR (default $TMPDIR/glowbeat-file-mode) for reuse.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
work=${GLOWBEAT_BENCH_DIR:-${TMPDIR:-/tmp}/glowbeat-file-mode}
runs=${RUNS:-5}
short_runs=$((runs * 4))
baseline=${BASELINE:-}
mkdir -p "$work"

if [ ! -f "$build/CMakeCache.txt" ]; then "$root/scripts/build" "$build" >/dev/null; fi
cmake --build "$build" --parallel 3 --target glowbeat glowbeat_reference_file_mode glowbeat_output_agreement \
  >/dev/null
glowbeat=$build/glowbeat
reference=$build/bench/filemode/glowbeat_reference_file_mode
agreement=$build/bench/filemode/glowbeat_output_agreement
one_core=(taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')")

# Tones, a slow sweep and a little noise in each channel, so that levels
# spread over the range as music does; the second channel differs, to show
# that it is read and left out.
signal="aevalsrc=exprs='0.3*sin(2*PI*110*t)+0.15*sin(2*PI*440*t)+0.1*sin(2*PI*(300+200*sin(2*PI*0.05*t))*t)\
+0.05*(2*random(0)-1)|0.2*sin(2*PI*220*t)+0.05*(2*random(1)-1)'"
# make NAME RATE SECONDS CODEC...
make() {
  local file=$work/$1 rate=$2 seconds=$3
  shift 3
  if [ ! -f "$file" ]; then
    echo "generating $file"
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$signal:s=$rate:d=$seconds" "$@" "$file.part"
    mv "$file.part" "$file"
  fi
}
make f32-48k-10min.wav 48000 600 -c:a pcm_f32le -f wav
make s16-44k-10min.wav 44100 600 -c:a pcm_s16le -f wav
make s16-44k-10min.flac 44100 600 -c:a flac -f flac
make s16-44k-10min.mp3 44100 600 -c:a libmp3lame -b:a 192k -f mp3
make s16-48k-1s.wav 48000 1 -c:a pcm_s16le -f wav
make s16-48k-1s.flac 48000 1 -c:a flac -f flac

long=(f32-48k-10min.wav s16-44k-10min.wav s16-44k-10min.flac s16-44k-10min.mp3)
short=(s16-48k-1s.wav s16-48k-1s.flac)
programs=(glowbeat glowbeat-1core reference decode-only)
if [ -n "$baseline" ]; then programs+=(baseline baseline-1core); fi

# One run: "wall_ms peak_rss_kib", output to /dev/null.
measure() {
  local start end rss
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$work/time.txt" "$@" >/dev/null
  end=$EPOCHREALTIME
  rss=$(tail -1 "$work/time.txt")
  awk -v s="$start" -v e="$end" -v rss="$rss" 'BEGIN {printf "%.2f %s\n", (e - s) * 1000, rss}'
}
run_one() {
  local file=$work/$2
  case $1 in
    glowbeat) measure "$glowbeat" --test "$file" ;;
    glowbeat-1core) measure "${one_core[@]}" "$glowbeat" --test "$file" ;;
    reference) measure "$reference" "$file" ;;
    decode-only) measure "$reference" --decode-only "$file" ;;
    baseline) measure "$baseline" --test "$file" ;;
    baseline-1core) measure "${one_core[@]}" "$baseline" --test "$file" ;;
  esac
}

declare -A walls rss
for file in "${long[@]}" "${short[@]}"; do
  n=$runs
  case " ${short[*]} " in *" $file "*) n=$short_runs ;; esac
  # A first run of each warms the page cache and the dynamic loader.
  for name in "${programs[@]}"; do run_one "$name" "$file" >/dev/null; done
  for ((i = 0; i < n; i++)); do
    for name in "${programs[@]}"; do
      read -r ms kib < <(run_one "$name" "$file")
      walls[$file/$name]+="$ms "
      rss[$file/$name]=$kib
    done
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
med() { median <<<"${walls[$1]}"; }

echo "$runs runs of each program on each long file, $short_runs on each short one; output to /dev/null;"
echo "one core is ${one_core[*]}; medians of wall time in seconds, peak RSS in MB"
printf '%-20s' file
for name in "${programs[@]}"; do printf ' %14s' "$name"; done
echo
for file in "${long[@]}" "${short[@]}"; do
  printf '%-20s' "$file"
  for name in "${programs[@]}"; do
    awk -v ms="$(med "$file/$name")" -v kib="${rss[$file/$name]}" 'BEGIN {printf " %6.3f %5.0fMB", ms / 1000, kib / 1024}'
  done
  echo
done

echo "goals, each a ratio in this run:"
ratio() { # LABEL NUMERATOR DENOMINATOR GOAL
  awk -v label="$1" -v a="$2" -v b="$3" -v goal="$4" \
    'BEGIN {printf "  %-58s %6.3f  (goal <= %s)\n", label, a / b, goal}'
}
ratio "float WAV, glowbeat / straightforward" "$(med f32-48k-10min.wav/glowbeat)" \
  "$(med f32-48k-10min.wav/reference)" 0.15
ratio "16-bit WAV, glowbeat / straightforward" "$(med s16-44k-10min.wav/glowbeat)" \
  "$(med s16-44k-10min.wav/reference)" 0.30
ratio "FLAC, glowbeat / decoding alone" "$(med s16-44k-10min.flac/glowbeat)" "$(med s16-44k-10min.flac/decode-only)" 1.2
ratio "MP3, glowbeat / decoding alone" "$(med s16-44k-10min.mp3/glowbeat)" "$(med s16-44k-10min.mp3/decode-only)" 1.2
if [ -n "$baseline" ]; then
  for file in "${long[@]}"; do
    ratio "$file on one core, glowbeat / baseline" "$(med "$file/glowbeat-1core")" "$(med "$file/baseline-1core")" 1
  done
fi
# Memory no longer grows with the file (bench/filemode/memory_by_length.sh
# shows it against length): libraries and buffers under 64 MB.
for file in "${long[@]}"; do
  ratio "$file peak memory / 64 MB" "${rss[$file/glowbeat]}" 65536 1
done
for file in "${short[@]}"; do
  ratio "$file wall / 15 ms" "$(med "$file/glowbeat")" 15 1
done

echo "output on one core against all cores:"
"$glowbeat" --test "$work/f32-48k-10min.wav" >"$work/glowbeat.txt"
"${one_core[@]}" "$glowbeat" --test "$work/f32-48k-10min.wav" >"$work/glowbeat-1core.txt"
status=0
if cmp -s "$work/glowbeat.txt" "$work/glowbeat-1core.txt"; then echo "  identical"; else
  echo "  DIFFERENT"
  status=1
fi
echo "agreement with the straightforward program, value by value, on the float WAV:"
"$agreement" "$work/f32-48k-10min.wav" "$work/glowbeat.txt" | sed 's/^/  /' || status=$?
rm -f "$work/glowbeat.txt" "$work/glowbeat-1core.txt" "$work/time.txt"
exit "$status"
