/*
 * Plans the transform on its own two buffers at construction, so that each run only executes it;
 * an allocation or planning failure aborts.
 */
#include "bare_transform.h"

#include <cstdlib>

namespace glowbeat::bench {

namespace {
constexpr int kLength = 4096;
}

BareTransform::BareTransform(unsigned flags)
    : in(static_cast<float*>(fftwf_malloc(sizeof(float) * kLength))),
      out(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kLength / 2 + 1)))) {
  if (!in || !out) std::abort();
  plan = fftwf_plan_dft_r2c_1d(kLength, in.get(), out.get(), flags);
  if (plan == nullptr) std::abort();
  // FFTW_MEASURE overwrites the input while it plans.
  for (int j = 0; j < kLength; ++j) in.get()[j] = 0.0f;
}

// The plan goes before the members free the buffers it points to.
BareTransform::~BareTransform() { fftwf_destroy_plan(plan); }

}  // namespace glowbeat::bench
