// Any bytes at all, handed to the reader as a file: it must return samples
// or an error that names the file, and never crash, leak or misbehave under
// the sanitizers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "filemode/audio_file_reader.h"
#include "tests/fuzz/fuzz_input.h"

using glowbeat::fuzz::InputFile;
using glowbeat::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile file;
  const std::string& path = file.hold(data, size);
  auto result = glowbeat::read_first_channel(path);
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
