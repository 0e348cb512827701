#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "filemode/readers/audio_file_reader.h"
#include "filemode/readers/ffmpeg_file_bytes.h"
#include "filemode/readers/ffmpeg_handles.h"

namespace glowbeat {

// An audio file made ready to decode: opened by us, its format found among
// the allowed demuxers, its audio stream chosen and a decoder opened for it
// (or left to libFLAC, which reads what FFmpeg's FLAC decoder cannot).
struct OpenedAudio {
  std::unique_ptr<FileBytes> bytes;
  IoContext io;
  // Declared after io: the demuxer reads through it and closes first.
  Demuxer demuxer;
  Decoder decoder;  // none when libFLAC decodes
  int stream = -1;
  std::int64_t header_end = 0;  // where the demuxer's header ended
  bool from_pipe = false;
  // 32-bit FLAC, which libFLAC decodes from the file's first byte.
  bool flac_by_libflac = false;
  std::int64_t flac_end = -1;  // where a native FLAC file's frames end, before its appended tags
  // The length a header read here states, where FFmpeg reads none, and the
  // most frames the file's bytes can hold.
  std::optional<std::uint64_t> stated_frames;
  std::optional<std::uint64_t> held_frames;

  const AVStream* audio() const { return demuxer->streams[stream]; }

  // The length a file states exactly: lossless audio whose container gives
  // the length. Lossy codecs trim and pad, so their lengths are estimates.
  std::optional<std::uint64_t> declared_frames() const;
  // The length the container gives, exact or estimated; 0 when it gives none.
  double declared_seconds() const;
  // The frames an Ogg file's last page counts, for a lossy stream in a file
  // (a pipe cannot look at its end); 0 otherwise.
  std::uint64_t ogg_stated_frames() const;
};

// Opens the file at `path` for decoding, or says why it can't be read.
// FFmpeg sees only the file's bytes, never its path; it may open no other
// file or address, run only the demuxers that read audio from the one file
// they are given, and open only audio decoders.
std::variant<OpenedAudio, ReadError> open_audio(const std::string& path);

}  // namespace glowbeat
