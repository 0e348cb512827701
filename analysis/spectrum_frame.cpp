#include "analysis/spectrum_frame.h"

#include <array>
#include <charconv>
#include <cstring>

namespace glowbeat {
namespace {

constexpr std::int64_t kLowest = -120;
constexpr std::int64_t kHighest = 710;

// Every level the analyzer can produce, written once: formatting a frame is
// then a copy per value, which matters at 1500 frames a second in file mode.
struct LevelTexts {
  struct Text {
    char chars[8];
    std::uint8_t size;
  };
  std::array<Text, kHighest - kLowest + 1> texts{};

  LevelTexts() {
    for (std::int64_t v = kLowest; v <= kHighest; ++v) {
      Text& t = texts[static_cast<std::size_t>(v - kLowest)];
      t.size = static_cast<std::uint8_t>(std::to_chars(t.chars, t.chars + sizeof t.chars, v).ptr - t.chars);
    }
  }
};

const LevelTexts& level_texts() {
  static const LevelTexts table;
  return table;
}

void append_level(std::string& out, std::int64_t v, const LevelTexts& table) {
  if (v >= kLowest && v <= kHighest) {
    const auto& t = table.texts[static_cast<std::size_t>(v - kLowest)];
    out.append(t.chars, t.size);
    return;
  }
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

void append_frame_text(std::string& out, const SpectrumFrame& frame) {
  const LevelTexts& table = level_texts();
  out.reserve(out.size() + 2 + frame.size() * 6);
  out.push_back('[');
  for (std::size_t k = 0; k < frame.size(); ++k) {
    if (k != 0) out.append(", ", 2);
    append_level(out, frame[k], table);
  }
  out.push_back(']');
}

std::string frame_text(const SpectrumFrame& frame) {
  std::string out;
  append_frame_text(out, frame);
  return out;
}

}  // namespace glowbeat
