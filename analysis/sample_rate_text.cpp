#include "analysis/sample_rate_text.h"

#include <charconv>
#include <cmath>

namespace glowbeat {

std::string sample_rate_text(double rate) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed).ptr;
  std::string text(buf, end);
  // Shortest round-trip digits in fixed notation leave out the fraction of
  // whole numbers, which the page call must still carry.
  if (std::isfinite(rate) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace glowbeat
