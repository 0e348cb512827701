#pragma once

#include <fftw3.h>

#include <array>
#include <cstdint>
#include <memory>

namespace glowbeat::bench {

// The analysis done the straightforward way, as a yardstick for the real
// one: the same sliding block, window and FFTW plan, then hypotf and log10f
// for every bin. Kept apart from analysis/ so that it never improves along
// with what it measures.
class ReferenceAnalyzer {
 public:
  static constexpr int kLength = 4096;
  static constexpr int kHop = 1024;
  static constexpr int kBins = 1536;

  ReferenceAnalyzer();
  ~ReferenceAnalyzer();
  ReferenceAnalyzer(const ReferenceAnalyzer&) = delete;
  ReferenceAnalyzer& operator=(const ReferenceAnalyzer&) = delete;

  // True when x completes a block; bins() then holds that block's transform.
  bool push(float x);
  const fftwf_complex* bins() const { return out.get(); }

 private:
  struct Free {
    void operator()(void* p) const { fftwf_free(p); }
  };

  std::array<float, kLength> data{};
  std::array<float, kLength> window{};
  int pos = 0;
  std::unique_ptr<float, Free> in;
  std::unique_ptr<fftwf_complex, Free> out;
  fftwf_plan plan = nullptr;
};

// The level rule word for word, in single precision with libm.
std::int64_t reference_level(const fftwf_complex& bin);

// The same rule in double precision, before truncation: how far a level
// sits from a whole number.
double exact_level(const fftwf_complex& bin);

}  // namespace glowbeat::bench
