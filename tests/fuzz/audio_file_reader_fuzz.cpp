// Any bytes at all, handed to the reader as a file: it must return samples
// or an error that names the file, and never crash, leak or misbehave under
// the sanitizers.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "filemode/audio_file_reader.h"

namespace {

// One memory-backed file for the whole run, rewritten for each input: the
// reader takes a path, and the disk stays out of the loop.
class InputFile {
 public:
  InputFile() : fd(memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~InputFile() { ::close(fd); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& hold(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
      std::perror("writing the fuzz input");
      std::abort();
    }
    return path;
  }

 private:
  int fd;
  std::string path;
};

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace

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
