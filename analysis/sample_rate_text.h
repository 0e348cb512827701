#pragma once

#include <string>

namespace glowbeat {

// The shortest decimal that reads back as the same double, always with a
// fractional part so the page sees a number of the same kind at every rate:
// 48000 gives "48000.0", 44100.5 gives "44100.5".
std::string sample_rate_text(double rate);

}  // namespace glowbeat
