/*
 * Makes test sound, hands it to the scripted capture block by block, and reads the levels back out
 * of the script sent to the page. Both feeds stop at the first block the capture refuses.
 */
#include "tests/app/capture_feed.h"

#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace glowbeat::testing {

std::vector<float> tone_for_frames(std::size_t frames) {
  if (frames == 0) return {};
  const std::size_t count = kSamplesToFirstFrame + (frames - 1) * kSamplesPerFrame;
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // 1000 Hz at 48000 samples a second repeats every 48 samples, with peaks at 0.5.
    samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
  }
  return samples;
}

namespace {

std::span<const float> block_at(const std::vector<float>& samples, std::size_t at) {
  // The last block is shorter when the samples do not fill it; the span points into the vector and
  // owns nothing.
  return std::span(samples).subspan(at, std::min(kSamplesPerFrame, samples.size() - at));
}

}  // namespace

bool feed(ScriptedCapture& capture, const std::vector<float>& samples) {
  for (std::size_t at = 0; at < samples.size(); at += kSamplesPerFrame) {
    if (!capture.feed(block_at(samples, at))) return false;
  }
  return true;
}

bool feed_without_waiting(ScriptedCapture& capture, const std::vector<float>& samples) {
  for (std::size_t at = 0; at < samples.size(); at += kSamplesPerFrame) {
    if (!capture.feed_async(block_at(samples, at))) return false;
  }
  return true;
}

void run_main_context() {
  // FALSE keeps the call from blocking, so the loop ends as soon as nothing is ready to run.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A list "[-120, -87]" gives -120 and -87. A wrong head, a missing "]," or a wrong separator gives
// an empty result, not the part read so far.
std::vector<long long> frame_levels(const std::string& script) {
  const std::string head = "receiveBins([";
  if (script.rfind(head, 0) != 0) return {};
  const auto close = script.find("],");
  if (close == std::string::npos || script.back() != ')') return {};
  std::vector<long long> levels;
  const char* at = script.c_str() + head.size();
  const char* end = script.c_str() + close;
  while (at < end) {
    char* next = nullptr;
    levels.push_back(std::strtoll(at, &next, 10));
    // strtoll() leaves next at its start when it finds no number; without this check the loop
    // could not tell that from a 0.
    if (next == at) return {};
    at = next;
    if (at < end) {
      if (at[0] != ',' || at[1] != ' ') return {};
      at += 2;
    }
  }
  return levels;
}

}  // namespace glowbeat::testing
