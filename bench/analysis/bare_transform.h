#pragma once

#include <fftw3.h>

#include <memory>

namespace glowbeat::bench {

// The 4096-point real-input transform alone, on buffers that FFTW aligns as
// it aligns the analyzer's: the yardstick for what a frame adds around it.
class BareTransform {
 public:
  explicit BareTransform(unsigned flags);
  ~BareTransform();
  BareTransform(const BareTransform&) = delete;
  BareTransform& operator=(const BareTransform&) = delete;

  float* input() { return in.get(); }
  const fftwf_complex* output() const { return out.get(); }
  void run() { fftwf_execute(plan); }

 private:
  struct Free {
    void operator()(void* p) const { fftwf_free(p); }
  };
  std::unique_ptr<float, Free> in;
  std::unique_ptr<fftwf_complex, Free> out;
  fftwf_plan plan = nullptr;
};

}  // namespace glowbeat::bench
