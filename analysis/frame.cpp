#include "analysis/frame.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace glowbeat {
namespace {

constexpr std::int64_t kLowest = kLowestLevel;
constexpr std::int64_t kHighest = kHighestLevel;

// Every level the analyzer can produce, written once with its separator as
// one 8-byte word whose last byte holds the length ("-120, " is the longest,
// 6): formatting a frame is then one load and one store per value, and the
// next value's place does not wait on a second load. This matters at 1500
// frames a second in file mode.
struct LevelTexts {
  std::array<std::uint64_t, kHighest - kLowest + 1> words{};

  LevelTexts() {
    for (std::int64_t v = kLowest; v <= kHighest; ++v) {
      char chars[8] = {};
      char* end = std::to_chars(chars, chars + 6, v).ptr;
      *end++ = ',';
      *end++ = ' ';
      chars[7] = static_cast<char>(end - chars);
      std::memcpy(&words[static_cast<std::size_t>(v - kLowest)], chars, 8);
    }
  }
};

const LevelTexts& level_texts() {
  static const LevelTexts table;
  return table;
}

// Writes "v, " at `at`, which has room for 22 more bytes and 8 for the word
// copy; returns the end.
char* put_level(char* at, std::int64_t v, const LevelTexts& table) {
  if (v >= kLowest && v <= kHighest) {
    const std::uint64_t word = table.words[static_cast<std::size_t>(v - kLowest)];
    std::memcpy(at, &word, 8);
    // The word holds the bytes in memory order; byte 7 is the length.
    const auto length = std::endian::native == std::endian::little ? word >> 56 : word & 0xFF;
    return at + length;
  }
  at = std::to_chars(at, at + 20, v).ptr;
  *at++ = ',';
  *at++ = ' ';
  return at;
}

}  // namespace

char* write_levels_text(char* at, const std::int64_t* levels, std::size_t count) {
  const LevelTexts& table = level_texts();
  *at++ = '[';
  for (std::size_t k = 0; k < count; ++k) at = put_level(at, levels[k], table);
  if (count != 0) at -= 2;  // the last value takes no separator
  *at++ = ']';
  return at;
}

char* write_frame_text(char* at, const SpectrumFrame& frame) {
  return write_levels_text(at, frame.data(), frame.size());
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
