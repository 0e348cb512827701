#include "filemode/readers/native_flac_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "filemode/memory_budget.h"
#include "filemode/readers/flac_file_decoder.h"
#include "filemode/readers/format_sniffing.h"

namespace glowbeat {
namespace {

struct OpenFile {
  explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

}  // namespace

std::optional<DecodedAudio> read_native_flac(const std::string& path, FirstChannel::Watcher* watcher) {
  // libFLAC reads from the first byte by position; a pipe or device is the
  // full reader's, and is not opened here, which would wait for a writer.
  struct stat about {};
  if (::stat(path.c_str(), &about) != 0 || !S_ISREG(about.st_mode)) return std::nullopt;
  const OpenFile file(path);
  if (file.fd < 0 || ::fstat(file.fd, &about) != 0 || !S_ISREG(about.st_mode)) return std::nullopt;
  if (flac_stream_start(file.fd) != 0) return std::nullopt;

  // Held whole only without a watcher.
  const std::uint64_t budget = watcher != nullptr ? kMaxFrames : memory_budget() / sizeof(float);
  FlacShape shape;
  FlacDamage damage;
  DecodedAudio decoded;
  bool stopped_by_watcher = false;
  decoded.samples.watch(watcher);
  // Stops at the first sign of anything the full reader would read or
  // report otherwise; its text is never shown.
  const auto stopped = decode_flac(
      file.fd, flac_frames_end(file.fd), false,
      [&](const float* run, std::size_t count) -> std::optional<std::string> {
        const std::uint64_t after = decoded.samples.size() + count;
        if (!shape.described || shape.declared_frames == 0 || shape.declared_frames > kMaxFrames ||
            shape.declared_frames > budget || after > shape.declared_frames || shape.frames_differ ||
            damage.silenced_frames > 0 || damage.lost_sync > 0) {
          return std::string("left to the full reader");
        }
        if (!decoded.samples.append(run, count)) {
          stopped_by_watcher = true;
          return std::string("no more wanted");
        }
        return std::nullopt;
      },
      damage, &shape);
  // Nobody reads on: the samples so far are all there is to say.
  if (stopped_by_watcher) return decoded;
  // A stream that declares no samples and gives none is the full reader's
  // to judge: it is no whole file with audio in it.
  if (stopped || !shape.described || shape.declared_frames == 0 || shape.frames_differ ||
      damage.silenced_frames > 0 || damage.lost_sync > 0 || decoded.samples.size() != shape.declared_frames) {
    return std::nullopt;
  }
  return decoded;
}

}  // namespace glowbeat
