#pragma once

#include <cstddef>
#include <vector>

#include "tests/support/scripted_capture.h"

namespace glowbeat::testing {

// A capture makes its first frame after 4096 samples and one more after
// every further 1024.
inline constexpr std::size_t kSamplesToFirstFrame = 4096;
inline constexpr std::size_t kSamplesPerFrame = 1024;

// Mono samples of a tone, enough for `frames` frames of a fresh capture.
std::vector<float> tone_for_frames(std::size_t frames);

// Runs the capture's live IO block over `samples` on its queue, in buffers
// of 1024, and waits until it has. False when no capture is registered.
bool feed(ScriptedCapture& capture, const std::vector<float>& samples);

// The same without waiting: the queue runs the buffers while the caller goes
// on. `samples` must stay alive until capture.drain() has returned.
bool feed_without_waiting(ScriptedCapture& capture, const std::vector<float>& samples);

// Runs whatever is due on the default main context, as the application's
// loop would.
void run_main_context();

// The level values of a "receiveBins([..],rate)" call; empty when the text
// is not of that form.
std::vector<long long> frame_levels(const std::string& script);

}  // namespace glowbeat::testing
