/*
 * Gathers frames as lines of text and writes them out at 1 MiB or at finish(). Once a write fails,
 * later frames are dropped and finish() returns the failure state.
 */
#include "entry/frame_output.h"

#include <unistd.h>

#include <cerrno>

namespace glowbeat {
namespace {
constexpr std::size_t kFlushAt = 1 << 20;
}

// The extra room lets the frame that crosses the threshold fit without reallocating, if its text
// is under 16 KiB.
FrameOutput::FrameOutput(int fd) : fd(fd) { buffer.reserve(kFlushAt + 16384); }

void FrameOutput::write(const SpectrumFrame& frame) {
  if (result != State::ok) return;
  append_frame_text(buffer, frame);
  buffer.push_back('\n');
  if (buffer.size() >= kFlushAt) drain();
}

FrameOutput::State FrameOutput::finish() {
  if (result == State::ok) drain();
  return result;
}

void FrameOutput::drain() {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // A reader that went away (`| head`) is how pipelines end, not a fault.
    result = errno == EPIPE ? State::closed : State::failed;
    error_number = errno;
    break;
  }
  buffer.clear();
}

}  // namespace glowbeat
