// Any bytes at all as a file: whatever the program's own WAV reader takes,
// FFmpeg must read as the same samples, bit for bit, with nothing found
// damaged; whatever it leaves, FFmpeg reads as it always did.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "filemode/readers/audio_file_reader.h"
#include "filemode/readers/pcm_wav_file.h"
#include "tests/fuzz/fuzz_input.h"

using glowbeat::fuzz::InputFile;
using glowbeat::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile file;
  const std::string& path = file.hold(data, size);
  const auto native = glowbeat::PcmWavFile::open(path);
  if (!native) return 0;
  require(native->size() <= size, "no more frames than the file has bytes");
  std::vector<float> ours(static_cast<std::size_t>(native->size()));
  for (std::size_t at = 0; at < ours.size();) {
    const std::size_t n = std::min<std::size_t>(ours.size() - at, 1 + at % 997);
    require(!native->read(at, n, ours.data() + at), "a file that was taken reads to its end");
    at += n;
  }

  auto result = glowbeat::read_first_channel(path);
  require(std::holds_alternative<glowbeat::DecodedAudio>(result), "FFmpeg reads what was taken");
  const auto& decoded = std::get<glowbeat::DecodedAudio>(result);
  require(decoded.damage.empty(), "FFmpeg finds nothing damaged in what was taken");
  require(decoded.samples.size() == ours.size(), "as many samples as FFmpeg reads");
  std::vector<float> theirs(ours.size());
  decoded.samples.copy(0, theirs.size(), theirs.data());
  require(std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(float)) == 0,
          "the samples FFmpeg reads, bit for bit");
  return 0;
}
