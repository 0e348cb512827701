#!/usr/bin/env bash
# Checks that a glowbeat binary prints what an earlier one printed, byte for
# byte, on standard output and standard error, with the same exit status, on
# a corpus made here: a file of every format the reader accepts, longer
# files of the common ones, and damaged copies of them (cut short, bytes
# overwritten in the middle, a tail of garbage). Prints each difference and a
# count; fails only when something cannot run.
#
# usage: bench/filemode/same_output.sh BASELINE_BINARY [BUILD_DIR]
# The corpus is kept in GLOWBEAT_SAME_DIR (default $TMPDIR/glowbeat-same-output).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
baseline=$(realpath "$1")
build=$(realpath -m "${2:-$root/build}")
work=${GLOWBEAT_SAME_DIR:-${TMPDIR:-/tmp}/glowbeat-same-output}
corpus=$work/corpus
mkdir -p "$corpus"

if [ ! -f "$corpus/.made" ]; then
  LENGTH=3 "$root/tests/fuzz/make_seeds.sh" "$corpus"
  signal="aevalsrc=exprs='0.3*sin(2*PI*110*t)+0.1*sin(2*PI*(300+200*sin(2*PI*0.05*t))*t)+0.05*(2*random(0)-1)|0.2*sin(2*PI*220*t)'"
  long() {
    local name=$1
    shift
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$signal:s=44100:d=40" "$@" "$corpus/$name"
  }
  long long.flac -c:a flac
  long long-s24.flac -c:a flac -sample_fmt s32 -bits_per_raw_sample 24
  long long.mp3 -c:a libmp3lame -b:a 128k
  long long.opus -c:a libopus -b:a 64k
  long long.ogg -c:a libvorbis
  long long.m4a -c:a aac -b:a 96k
  long long-f32.wav -c:a pcm_f32le
  long long-s16.wav -c:a pcm_s16le
  long long.wv -c:a wavpack
  # Damaged copies: cut at two thirds, 4 KB overwritten a third of the way
  # in, and 64 KB of noise after the end.
  for file in "$corpus"/long.* "$corpus"/long-*; do
    base=${file##*/}
    size=$(stat -c %s "$file")
    head -c $((size * 2 / 3)) "$file" >"$corpus/cut-$base"
    cp "$file" "$corpus/hole-$base"
    head -c 4096 /dev/urandom | dd of="$corpus/hole-$base" bs=1 seek=$((size / 3)) conv=notrunc status=none
    { cat "$file"; head -c 65536 /dev/urandom; } >"$corpus/tail-$base"
  done
  head -c 200000 /dev/urandom >"$corpus/noise.mp3"
  : >"$corpus/empty.wav"
  touch "$corpus/.made"
fi

cmake --build "$build" --parallel 3 --target glowbeat >/dev/null
glowbeat=$build/glowbeat
same=0
differ=0
for file in "$corpus"/*; do
  for program in baseline glowbeat; do
    binary=$baseline
    [ "$program" = glowbeat ] && binary=$glowbeat
    set +e
    "$binary" --test "$file" >"$work/$program.out" 2>"$work/$program.err"
    echo $? >"$work/$program.status"
    set -e
  done
  if cmp -s "$work/baseline.out" "$work/glowbeat.out" && cmp -s "$work/baseline.err" "$work/glowbeat.err" &&
    cmp -s "$work/baseline.status" "$work/glowbeat.status"; then
    same=$((same + 1))
  else
    differ=$((differ + 1))
    echo "differs: ${file##*/} (status $(cat "$work/baseline.status") -> $(cat "$work/glowbeat.status"))"
    diff <(head -c 300 "$work/baseline.err") <(head -c 300 "$work/glowbeat.err") || true
    cmp "$work/baseline.out" "$work/glowbeat.out" || true
  fi
done
echo "same output: $same files; different: $differ"
