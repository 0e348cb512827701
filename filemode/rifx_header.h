#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace glowbeat {

// Where the samples of a big-endian WAV (RIFX) lie and how to read them.
// FFmpeg takes these files for little-endian ones, so the reader reads the
// header itself and hands FFmpeg only the sample data, as raw samples.
struct RifxLayout {
  const char* demuxer;  // FFmpeg's raw demuxer for the sample format
  int rate = 0;
  int channels = 0;
  std::int64_t data_offset = 0;
  std::int64_t data_bytes = 0;        // what the file holds of the data chunk
  std::uint64_t declared_frames = 0;  // what the data chunk declares
};

// Why a RIFX file can't be read, for the report.
struct RifxRefusal {
  std::string reason;
};

// Reads the header of the open file `fd`: nothing when the file is not a
// RIFX WAVE file, its layout, or the reason it can't be read.
std::variant<std::monostate, RifxLayout, RifxRefusal> read_rifx_header(int fd);

// The frames the data chunk of a little-endian PCM or float WAV declares,
// where it declares a length: FFmpeg estimates one for a file cut short.
std::optional<std::uint64_t> riff_pcm_declared_frames(int fd);

}  // namespace glowbeat
