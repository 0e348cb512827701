#!/usr/bin/env bash
# Writes one small real file of every format the reader accepts into DIR, as
# the starting corpus of the reader's fuzz target, plus a playlist and a
# concat list that it must refuse.
#
# usage: tests/fuzz/make_seeds.sh DIR [SECONDS]
# SECONDS (default 0.05) is the length of each file: the smoke run wants tiny
# files, a long run does better with a few seconds of each.
set -euo pipefail
dir=$1
seconds=${2:-0.05}
mkdir -p "$dir"

# Two channels that differ, at a rate each codec takes; mono for the codecs
# that are quickest to explore with one. LENGTH overrides SECONDS.
make() {
  local name=$1 rate=$2 channels=$3 length=${LENGTH:-$seconds}
  shift 3
  local exprs='0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t)'
  if [ "$channels" = 1 ]; then exprs='0.5*sin(2*PI*440*t)'; fi
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=exprs=$exprs:s=$rate:d=$length" "$@" -fflags +bitexact -flags +bitexact "$dir/$name"
}

make u8.wav 8000 2 -c:a pcm_u8
make s16.wav 8000 2 -c:a pcm_s16le
make s24.wav 8000 2 -c:a pcm_s24le
make s32.wav 8000 2 -c:a pcm_s32le
make f32.wav 8000 2 -c:a pcm_f32le
make f64.wav 8000 1 -c:a pcm_f64le
make s16.w64 8000 1 -c:a pcm_s16le
make s16.aiff 8000 2 -c:a pcm_s16be
make s16.caf 8000 2 -c:a pcm_s16le
make s16.au 8000 1 -c:a pcm_s16be
make audio.flac 8000 2 -c:a flac
make audio.mp3 8000 1 -c:a libmp3lame -b:a 8k
make vorbis.ogg 8000 1 -c:a libvorbis
make audio.opus 8000 1 -c:a libopus -b:a 6k
make aac.m4a 8000 1 -c:a aac -b:a 8k
make alac.m4a 8000 2 -c:a alac
make audio.aac 8000 1 -c:a aac -b:a 8k -f adts
# Raw AC-3 is recognised only from several frames on.
LENGTH=0.3 make audio.ac3 48000 1 -c:a ac3 -b:a 32k
LENGTH=0.3 make audio.eac3 48000 1 -c:a eac3 -b:a 32k
make audio.tta 8000 1 -c:a tta
make audio.wv 8000 1 -c:a wavpack
make flac.mka 8000 1 -c:a flac

printf '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\ns16.wav\n#EXT-X-ENDLIST\n' >"$dir/list.m3u8"
printf 'ffconcat version 1.0\nfile s16.wav\n' >"$dir/list.ffconcat"
# A RIFF header whose INFO list declares nearly 4 GiB: once made a demuxer
# zero that much before failing. The reader's smoke run has a memory limit.
printf 'RIFF\x86\x1f\0\0WAVEfmt \x10\0\0\0\x01\x04\x07\0\x40\x1f\0\0\0\x3e\x80\0\x02\0\x08\0LIST\x1a\0\xff\xf7INFOISF\\\x0e\0\0\0Lavf59.27.100\0data STAjpp' >"$dir/huge-list.wav"

# Big-endian WAV (RIFX), whose header the reader parses itself: plain and
# extensible, each before the same raw big-endian samples.
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
make rifx.raw 8000 2 -c:a pcm_s16be -f s16be
bytes=$(stat -c %s "$dir/rifx.raw")
{
  printf 'RIFX'; be32 $((36 + bytes)); printf 'WAVEfmt '; be32 16
  printf '\0\x01\0\x02'; be32 8000; be32 32000; printf '\0\x04\0\x10'
  printf 'data'; be32 "$bytes"; cat "$dir/rifx.raw"
} >"$dir/s16-rifx.wav"
{
  printf 'RIFX'; be32 $((60 + bytes)); printf 'WAVEfmt '; be32 40
  printf '\xff\xfe\0\x02'; be32 8000; be32 32000; printf '\0\x04\0\x10\0\x16\0\x10'; be32 3
  be32 1; printf '\0\0\0\x10\x80\0\0\xaa\0\x38\x9b\x71'
  printf 'data'; be32 "$bytes"; cat "$dir/rifx.raw"
} >"$dir/s16-rifx-extensible.wav"
rm "$dir/rifx.raw"
