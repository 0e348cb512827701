#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace glowbeat {

// The first channel of a file as the analysis reads it: from any place, and
// from several threads at once.
class SampleSource {
 public:
  virtual ~SampleSource() = default;

  virtual std::uint64_t size() const = 0;
  // Copies samples [first, first + count) to `to`, all within size(); a read
  // that fails says why.
  virtual std::optional<std::string> read(std::uint64_t first, std::size_t count, float* to) const = 0;
  // The same samples where they already lie in memory in one piece, for
  // reading without a copy; null where they do not.
  virtual const float* view(std::uint64_t /*first*/, std::size_t /*count*/) const { return nullptr; }
};

}  // namespace glowbeat
