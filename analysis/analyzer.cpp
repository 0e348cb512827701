/*
 * Windows each full block into the transform's input before the slide overwrites its oldest
 * samples.
 */
#include "analysis/analyzer.h"

#include <algorithm>
#include <cstring>

namespace glowbeat {

Analyzer::Analyzer() { std::copy_n(hann_window(), window.size(), window.begin()); }

Analyzer::~Analyzer() = default;

SpectrumFrame Analyzer::frame() {
  apply_window(data.data(), window.data(), setup.input());

  // 4096 - 1024 = 3072 samples stay, so 1024 more complete the block.
  pos = n - kHop;
  std::memmove(data.data(), data.data() + kHop, sizeof(float) * static_cast<std::size_t>(n - kHop));

  SpectrumFrame levels(kFrameBins);
  setup.levels(levels.data());
  return levels;
}

}  // namespace glowbeat
