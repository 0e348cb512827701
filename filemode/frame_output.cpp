#include "filemode/frame_output.h"

#include <unistd.h>

#include <cerrno>

namespace glowbeat {
namespace {
constexpr std::size_t kFlushAt = 1 << 20;
}

// Room past the flush mark for one more frame and its line feed, so a frame
// is always written whole into the buffer.
FrameOutput::FrameOutput(int fd)
    : fd(fd), buffer(std::make_unique_for_overwrite<char[]>(kFlushAt + frame_text_room(kFrameBins) + 1)) {}

void FrameOutput::write(const SpectrumFrame& frame) {
  if (result != State::ok) return;
  if (frame.size() > kFrameBins) {
    // Never from the analyzer; kept correct rather than overrunning.
    drain();
    std::string text = frame_text(frame) + '\n';
    write_all(text.data(), text.size());
    return;
  }
  char* end = write_frame_text(buffer.get() + used, frame);
  *end++ = '\n';
  used = static_cast<std::size_t>(end - buffer.get());
  if (used >= kFlushAt) drain();
}

void FrameOutput::write_text(const char* text, std::size_t size) {
  if (result != State::ok) return;
  // Already in one piece: straight out, after whatever is buffered.
  drain();
  write_all(text, size);
}

FrameOutput::State FrameOutput::finish() {
  if (result == State::ok) drain();
  return result;
}

void FrameOutput::drain() {
  write_all(buffer.get(), used);
  used = 0;
}

void FrameOutput::write_all(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (result == State::ok && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // A reader that went away (`| head`) is how pipelines end, not a fault.
    result = errno == EPIPE ? State::closed : State::failed;
    error_number = errno;
  }
}

}  // namespace glowbeat
