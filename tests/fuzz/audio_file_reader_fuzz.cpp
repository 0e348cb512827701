// Any bytes at all, handed to the reader as a file: it must return samples
// or an error that names the file, and never crash, leak or misbehave under
// the sanitizers. What libFLAC alone reads of a FLAC must be what the full
// reader gives for it, with nothing said of damage.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

#include "filemode/readers/audio_file_reader.h"
#include "filemode/readers/native_flac_file.h"
#include "tests/fuzz/fuzz_input.h"

using glowbeat::fuzz::InputFile;
using glowbeat::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile file;
  const std::string& path = file.hold(data, size);
  auto result = glowbeat::read_first_channel(path);
  const auto native = glowbeat::read_native_flac(path, nullptr);
  if (native) {
    const auto* full = std::get_if<glowbeat::DecodedAudio>(&result);
    require(full != nullptr && full->damage.empty() && native->damage.empty() &&
                full->samples.size() == native->samples.size(),
            "a FLAC read by libFLAC alone is one the full reader reads whole, as long");
    std::uint64_t at = 0;
    bool same = true;
    native->samples.for_each_run([&](const float* run, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i, ++at) {
        float other = 0;
        full->samples.copy(at, 1, &other);
        same = same && std::memcmp(&other, run + i, sizeof other) == 0;
      }
    });
    require(same, "libFLAC alone gives the full reader's samples");
  }
  if (const auto* error = std::get_if<glowbeat::ReadError>(&result)) {
    require(error->message.size() > path.size() + 2 && error->message.starts_with(path + ": "),
            "a read error names the file and says what is wrong");
    return 0;
  }
  const auto& samples = std::get<glowbeat::DecodedAudio>(result).samples;
  require(samples.size() <= glowbeat::kMaxFrames, "at most 4294967295 frames");
  std::uint64_t visited = 0;
  samples.for_each([&](float) { ++visited; });
  require(visited == samples.size(), "every sample counted is held");
  return 0;
}
