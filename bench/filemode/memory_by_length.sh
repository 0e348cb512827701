#!/usr/bin/env bash
# Peak memory of `glowbeat --test` against the file's length: 1 minute, 1
# hour, 10 hours and 24 hours of WAV, FLAC, MP3 and Opus, beside an earlier
# binary's when BASELINE names one, and what each takes above a 1-second
# file of the same kind (the loaded libraries and the fixed buffers); and
# the wall time of `glowbeat --test FILE | head -n 1`, which is the time to
# the first line and to the end that the closed pipe brings (median of 5). The
# hour is made once and the longer files are copies of it joined without
# decoding (FLAC, whose first block states its length, encoded again from
# the joined WAV), so making them takes minutes, not hours; 8 kHz mono keeps the
# earlier binary, which held the whole first channel, within reach of a
# desktop's memory (its 24-hour figure is about 4 GB). Prints figures and
# never fails on them.
#
# usage: bench/filemode/memory_by_length.sh [BUILD_DIR]
# LENGTHS (default "1s 1min 1h 10h 24h") picks lengths; KINDS (default
# "wav flac mp3 opus") the kinds. Files (about 2.5 GB) stay in
# GLOWBEAT_BENCH_DIR (default $TMPDIR/glowbeat-memory) for reuse.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
work=${GLOWBEAT_BENCH_DIR:-${TMPDIR:-/tmp}/glowbeat-memory}
baseline=${BASELINE:-}
lengths=(${LENGTHS:-1s 1min 1h 10h 24h})
kinds=(${KINDS:-wav flac mp3 opus})
mkdir -p "$work"
cmake --build "$build" --parallel 3 --target glowbeat >/dev/null
glowbeat=$build/glowbeat

signal="aevalsrc=exprs='0.3*sin(2*PI*440*t)+0.05*(2*random(0)-1)':s=8000"
codec() {
  case $1 in
    wav) echo "-c:a pcm_s16le" ;;
    flac) echo "-c:a flac" ;;
    mp3) echo "-c:a libmp3lame -b:a 32k" ;;
    opus) echo "-c:a libopus -b:a 16k" ;;
  esac
}
seconds() {
  case $1 in
    1s) echo 1 ;;
    1min) echo 60 ;;
    1h) echo 3600 ;;
    10h) echo 36000 ;;
    24h) echo 86400 ;;
  esac
}
# make KIND LENGTH: the file's path, made if missing.
make() {
  local kind=$1 length=$2 file=$work/$2.$1
  if [ ! -f "$file" ]; then
    local s
    s=$(seconds "$length")
    if [ "$s" -le 3600 ]; then
      # shellcheck disable=SC2046
      ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$signal:d=$s" $(codec "$kind") \
        -f "$([ "$kind" = opus ] && echo ogg || echo "$kind")" "$file.part" >&2
    else
      # FLAC states its length in its first block, which joined copies
      # would leave at one hour: it is encoded again from the joined WAV
      # (a second or two an hour), so that it is what an encoder writes.
      local hour copy="-c copy"
      hour=$(make "$kind" 1h)
      if [ "$kind" = flac ]; then
        hour=$(make wav 1h)
        copy=$(codec flac)
      fi
      : >"$work/list.txt"
      for _ in $(seq $((s / 3600))); do echo "file '$hour'" >>"$work/list.txt"; done
      # shellcheck disable=SC2086
      ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 -i "$work/list.txt" $copy \
        -f "$([ "$kind" = opus ] && echo ogg || echo "$kind")" "$file.part" >&2
    fi
    mv "$file.part" "$file"
  fi
  echo "$file"
}
# Peak resident memory in KiB and the frames printed.
peak() {
  local kib lines
  lines=$( { /usr/bin/time -f %M -o "$work/time.txt" "$@" | wc -l; } 2>/dev/null)
  kib=$(tail -1 "$work/time.txt")
  echo "$kib $lines"
}
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# Median wall time in ms of `glowbeat --test FILE | head -n 1`.
first_line() {
  local times=()
  for _ in 1 2 3 4 5; do
    local start=$EPOCHREALTIME
    "$glowbeat" --test "$1" | head -n 1 >/dev/null || true
    local end=$EPOCHREALTIME
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", (e - s) * 1000}')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 3p
}

printf '%-5s %-5s %12s %12s %14s %10s %14s %14s\n' kind length frames "peak MB" "above 1 s, MB" "time s" \
  "earlier, MB" "| head -n 1, ms"
for kind in "${kinds[@]}"; do
  small=""
  for length in "${lengths[@]}"; do
    file=$(make "$kind" "$length")
    start=$EPOCHREALTIME
    read -r kib lines < <(peak "$glowbeat" --test "$file")
    end=$EPOCHREALTIME
    [ -z "$small" ] && small=$kib
    earlier=-
    if [ -n "$baseline" ]; then
      read -r old _ < <(peak "$baseline" --test "$file")
      earlier=$(mb "$old")
    fi
    printf '%-5s %-5s %12s %12s %14s %10s %14s %14s\n' "$kind" "$length" "$lines" "$(mb "$kib")" \
      "$(mb $((kib - small)))" "$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", e - s}')" "$earlier" \
      "$(first_line "$file")"
  done
done
