#pragma once

#include <cstddef>
#include <memory>

#include "analysis/frame.h"

namespace glowbeat {

// Standard output of the file analysis mode: frames in text form, one a line,
// through a large buffer. A failed write is remembered, never ignored.
class FrameOutput {
 public:
  enum class State { ok, closed, failed };

  explicit FrameOutput(int fd);

  void write(const SpectrumFrame& frame);
  // Lines already in text form, written as they are.
  void write_text(const char* text, std::size_t size);
  // Writes whatever is buffered; the state says whether everything arrived.
  State finish();
  // Whether a write has failed, or the reader has gone.
  bool failed() const { return result != State::ok; }
  // errno of the failed write, for the report.
  int error() const { return error_number; }

 private:
  void drain();
  void write_all(const char* data, std::size_t size);

  int fd;
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0;
  State result = State::ok;
  int error_number = 0;
};

}  // namespace glowbeat
