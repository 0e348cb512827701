#include "app/extension_messages.h"

#include <cstdint>

namespace glowbeat {

bool frame_codes(std::string& out, const SpectrumFrame& frame) {
  out.clear();
  for (const std::int64_t level : frame) {
    // Code 0 would end the message's string early; 0xD800 on is a surrogate,
    // which UTF-8 cannot hold.
    if (level < 1 - kFrameCodeOffset || level > 0xD7FF - kFrameCodeOffset) return false;
    const auto code = static_cast<std::uint32_t>(level + kFrameCodeOffset);
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return true;
}

}  // namespace glowbeat
