/*
 * Takes the total and the count of long gaps in one pass, then sorts its own copy to read the rest
 * by position.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace glowbeat::bench {

// How evenly something came, from the gaps between its arrivals in ms.
struct Spread {
  double p50 = 0, p95 = 0, max = 0, mean = 0, total = 0;
  std::size_t over_30ms = 0, count = 0;
};

inline Spread spread_of(std::vector<double> gaps) {
  Spread s;
  s.count = gaps.size();
  if (gaps.empty()) return s;
  for (double g : gaps) {
    s.total += g;
    if (g > 30.0) ++s.over_30ms;
  }
  std::sort(gaps.begin(), gaps.end());
  // Truncates the position, without interpolation: for 10 gaps, 0.95 * 9 = 8.55 picks gaps[8], the
  // ninth smallest.
  const auto pick = [&](double q) {
    return gaps[static_cast<std::size_t>(q * static_cast<double>(gaps.size() - 1))];
  };
  s.p50 = pick(0.5);
  s.p95 = pick(0.95);
  s.max = gaps.back();
  s.mean = s.total / static_cast<double>(gaps.size());
  return s;
}

}  // namespace glowbeat::bench
