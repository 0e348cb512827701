#include "analysis/spectrum_frame.h"

#include <array>
#include <charconv>
#include <cstring>

namespace glowbeat {
namespace {

constexpr std::int64_t kLowest = -120;
constexpr std::int64_t kHighest = 710;

// Every level the analyzer can produce, written once with its separator in a
// fixed 8-byte slot: formatting a frame is then one 8-byte copy per value,
// which matters at 1500 frames a second in file mode.
struct LevelTexts {
  struct Text {
    char chars[8];  // "-120, " and padding
    std::uint8_t size;
  };
  std::array<Text, kHighest - kLowest + 1> texts{};

  LevelTexts() {
    for (std::int64_t v = kLowest; v <= kHighest; ++v) {
      Text& t = texts[static_cast<std::size_t>(v - kLowest)];
      char* end = std::to_chars(t.chars, t.chars + sizeof t.chars, v).ptr;
      *end++ = ',';
      *end++ = ' ';
      t.size = static_cast<std::uint8_t>(end - t.chars);
    }
  }
};

const LevelTexts& level_texts() {
  static const LevelTexts table;
  return table;
}

// Writes "v, " at `at`, which has room for 22 more bytes and 8 for the
// slot copy; returns the end.
char* put_level(char* at, std::int64_t v, const LevelTexts& table) {
  if (v >= kLowest && v <= kHighest) {
    const auto& t = table.texts[static_cast<std::size_t>(v - kLowest)];
    std::memcpy(at, t.chars, sizeof t.chars);
    return at + t.size;
  }
  at = std::to_chars(at, at + 21, v).ptr;
  *at++ = ',';
  *at++ = ' ';
  return at;
}

}  // namespace

char* write_frame_text(char* at, const SpectrumFrame& frame) {
  const LevelTexts& table = level_texts();
  *at++ = '[';
  for (std::int64_t v : frame) at = put_level(at, v, table);
  if (!frame.empty()) at -= 2;  // the last value takes no separator
  *at++ = ']';
  return at;
}

void append_frame_text(std::string& out, const SpectrumFrame& frame) {
  const std::size_t start = out.size();
  out.resize(start + frame_text_room(frame.size()));
  char* end = write_frame_text(out.data() + start, frame);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string frame_text(const SpectrumFrame& frame) {
  std::string out;
  append_frame_text(out, frame);
  return out;
}

}  // namespace glowbeat
