#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // What the file holds of the data chunk; -1 for the rest of a stream.
  std::int64_t data_bytes = 0;
  // What the data chunk declares; nothing where the writer left the length
  // unknown (0 or all ones, as a writer to a pipe does).
  std::optional<std::uint64_t> declared_frames;
  // The most frames the file's bytes can hold; nothing for a stream.
  std::optional<std::uint64_t> held_frames;
};

// Why a RIFX file can't be read, for the report.
struct RifxRefusal {
  std::string reason;
};

// Reads `size` bytes at `offset`, false when they are not there. The header
// is read front to back, each offset at or past the end of the last read, so
// a pipe can give it.
using HeaderBytes = std::function<bool(std::int64_t offset, void* to, std::size_t size)>;

// Reads the header of the open file `fd`: nothing when the file is not a
// RIFX WAVE file, its layout, or the reason it can't be read.
std::variant<std::monostate, RifxLayout, RifxRefusal> read_rifx_header(int fd);

// The same for a stream whose length is not known, whose first 12 bytes
// have shown "RIFX" and "WAVE". On return the stream stands at the first
// sample of the layout.
std::variant<std::monostate, RifxLayout, RifxRefusal> read_rifx_stream_header(const HeaderBytes& read);

// Whether these first 12 bytes begin a RIFX WAVE file.
bool starts_rifx_wave(const unsigned char* head);

// The frames the data chunk of a little-endian PCM or float WAV declares,
// where it declares a length (FFmpeg estimates one for a file cut short),
// and the most that the rest of the file can hold.
struct WavFrames {
  std::uint64_t declared = 0;
  std::uint64_t held = 0;
};
std::optional<WavFrames> riff_pcm_frames(int fd);

}  // namespace glowbeat
