#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace glowbeat::bench {

// The value at `p` percent of the way through `values` in order, by nearest
// rank: 50 the median, 100 the largest. 0 when there are none.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

}  // namespace glowbeat::bench
