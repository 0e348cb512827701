#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "filemode/sample_source.h"

namespace glowbeat {

// How the samples of a plain PCM WAV file are stored.
struct PcmWavLayout {
  enum class Encoding { u8, s16, s24, s32, f32, f64 };

  Encoding encoding = Encoding::s16;
  unsigned channels = 0;
  unsigned block_align = 0;  // bytes a frame
  std::uint64_t data_offset = 0;
  std::uint64_t frames = 0;
};

// The layout of a RIFF/WAVE file that holds nothing but whole frames of
// integer or float PCM in one data chunk, the file's size and its first
// bytes, as a table of each kind FFmpeg reads the same way. Anything else
// (another byte order, RF64, a truncated or second data chunk, formats
// FFmpeg reads otherwise, or what its other demuxers might claim) gives
// nothing and is left to FFmpeg.
std::optional<PcmWavLayout> plain_wav_layout(int fd, std::uint64_t file_size);

// The first channel of such a file, converted to floats as FFmpeg converts
// it, read straight from the file by whichever thread needs it: nothing of
// the file is held in memory.
class PcmWavFile final : public SampleSource {
 public:
  // The file at `path` when it is a plain WAV; nothing when it is not, or
  // cannot be opened (FFmpeg's reader then says why).
  static std::unique_ptr<PcmWavFile> open(const std::string& path);
  ~PcmWavFile() override;
  PcmWavFile(const PcmWavFile&) = delete;
  PcmWavFile& operator=(const PcmWavFile&) = delete;

  std::uint64_t size() const override { return layout.frames; }
  std::optional<std::string> read(std::uint64_t first, std::size_t count, float* to) const override;

 private:
  PcmWavFile(int fd, const PcmWavLayout& layout) : fd(fd), layout(layout) {}

  int fd;
  PcmWavLayout layout;
};

}  // namespace glowbeat
