// The hand-over every backend uses, on a real queue: what reaches the
// handlers, in which order, and that nothing does after the loss or once the
// capture has stopped.

#include "capture/handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/serial_queue.h"

namespace glowbeat {
namespace {

// What the handlers were told, one line a call, as the queue ran them.
class Told {
 public:
  CaptureHandlers handlers(std::size_t hop = 0) {
    return CaptureHandlers{
        .rate = [this](double rate) { add("rate " + std::to_string(static_cast<int>(rate))); },
        .block =
            [this](std::span<const float> samples, std::uint32_t channels) {
              add("block " + std::to_string(samples.size() / channels) + "x" + std::to_string(channels) +
                  " from " + std::to_string(static_cast<int>(samples.front())));
            },
        .lost = [this](const CaptureError& error) { add("lost: " + error.message); },
        .muted = [this](bool muted) { add(muted ? "muted" : "not muted"); },
        .hop = hop,
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(lock);
    return told;
  }

 private:
  void add(std::string line) {
    std::lock_guard guard(lock);
    told.push_back(std::move(line));
  }
  std::mutex lock;
  std::vector<std::string> told;
};

// Stereo frames whose left samples count up from `first`.
std::vector<float> frames(std::size_t count, float first) {
  std::vector<float> samples(count * 2);
  for (std::size_t i = 0; i < count; ++i) samples[2 * i] = samples[2 * i + 1] = first + static_cast<float>(i);
  return samples;
}

// Gathers `samples` as a read would and hands over what is due.
void read(Handover& handover, const std::vector<float>& samples) {
  if (handover.gather(samples.data(), samples.size())) handover.flush();
}

using Lines = std::vector<std::string>;

TEST(Handover, TheRateGoesBeforeTheAudioItAppliesToAndAfterTheAudioBeforeIt) {
  SerialQueue queue("glowbeat.test");
  Told told;
  {
    Handover handover(queue, told.handlers(1024));
    handover.restart(48000, 2, 0);
    read(handover, frames(512, 0));
    read(handover, frames(512, 512));  // a hop: due
    read(handover, frames(512, 1024));
    // Another output: the half hop of the one before still goes, as its own.
    handover.restart(44100, 2, 0);
    read(handover, frames(1024, 5000));
    queue.drain();
  }
  EXPECT_EQ(told.lines(), (Lines{"rate 48000", "block 1024x2 from 0", "block 512x2 from 1024", "rate 44100",
                                 "block 1024x2 from 5000"}));
}

// A move to another output at the same rate is more of the same audio: no
// rate, and the blocks keep the hop's boundaries, so the owner's window
// goes on with no pause.
TEST(Handover, AMoveAtTheSameRateGoesOnWithTheSameBlocks) {
  SerialQueue queue("glowbeat.test");
  Told told;
  {
    Handover handover(queue, told.handlers(1024));
    handover.restart(48000, 2, 0);
    read(handover, frames(768, 0));
    handover.restart(48000, 2, 0);
    read(handover, frames(768, 768));   // reaches 1024: due
    read(handover, frames(768, 1536));  // reaches 2048: due
    handover.restart(48000, 1, 0);      // another layout counts afresh
    std::vector<float> mono(1024, 9000);
    read(handover, mono);
    queue.drain();
  }
  EXPECT_EQ(told.lines(), (Lines{"rate 48000", "block 1536x2 from 0", "block 768x2 from 1536", "rate 48000",
                                 "block 1024x1 from 9000"}));
}

// Samples times the gain the hand-over undid, for each volume the output had.
struct VolumeCase {
  const char* name;
  double factor;
  bool muted;
  float first_sample;  // of a read whose first sample is 0.25
  const char* told;    // what the owner heard, if anything
};

void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.name; }

class HandoverVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(HandoverVolume, TheVolumeIsUndoneAndMutingSaid) {
  const VolumeCase& c = GetParam();
  SerialQueue queue("glowbeat.test");
  Told told;
  std::vector<float> first;
  {
    CaptureHandlers handlers = told.handlers();
    handlers.block = [&](std::span<const float> samples, std::uint32_t) { first.push_back(samples.front()); };
    Handover handover(queue, std::move(handlers));
    handover.restart(48000, 2, 1);
    handover.volume(c.factor, c.muted);
    read(handover, std::vector<float>{0.25f, 0.25f});
    queue.drain();
  }
  Lines expected{"rate 48000"};
  if (c.told != nullptr) expected.push_back(c.told);
  EXPECT_EQ(told.lines(), expected);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.front(), c.first_sample);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandoverVolume,
    ::testing::Values(VolumeCase{"full_volume_untouched", 1.0, false, 0.25f, nullptr},
                      // PulseAudio's cubic 50 %: 0.125, undone exactly.
                      VolumeCase{"half_knob_eight_times", 0.125, false, 2.0f, nullptr},
                      VolumeCase{"muted_left_as_it_is", 0.125, true, 0.25f, "muted"},
                      // No volume is no division by zero, and said as muted.
                      VolumeCase{"no_volume_is_muted", 0.0, false, 0.25f, "muted"},
                      VolumeCase{"nonsense_volume_is_muted", -1.0, false, 0.25f, "muted"},
                      VolumeCase{"not_a_number_is_muted", std::nan(""), false, 0.25f, "muted"}),
    [](const auto& info) { return std::string(info.param.name); });

// Muting is said at each change, in order with the audio, never twice.
TEST(Handover, MutingIsSaidAtEachChangeInOrderWithTheAudio) {
  SerialQueue queue("glowbeat.test");
  Told told;
  {
    Handover handover(queue, told.handlers());
    handover.restart(48000, 2, 1);
    read(handover, frames(1, 1));
    handover.volume(1, true);
    handover.volume(0.5, true);
    read(handover, frames(1, 2));
    handover.volume(0.5, false);
    handover.volume(1, false);
    read(handover, frames(1, 3));
    handover.lose("the output went away");
    handover.volume(1, true);
    queue.drain();
  }
  EXPECT_EQ(told.lines(), (Lines{"rate 48000", "block 1x2 from 1", "muted", "block 1x2 from 2", "not muted",
                                 "block 1x2 from 3", "lost: the output went away"}));
}

// A volume said before its audio arrives takes effect `after` frames on,
// inside a read if need be; a later word replaces one still to come.
TEST(Handover, AVolumeToComeStartsAtItsFrameInsideARead) {
  SerialQueue queue("glowbeat.test");
  Told told;
  std::vector<float> left;
  {
    CaptureHandlers handlers = told.handlers();
    handlers.block = [&](std::span<const float> samples, std::uint32_t) {
      for (std::size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i]);
    };
    Handover handover(queue, std::move(handlers));
    handover.restart(48000, 2, 1);
    handover.volume(0.5, false, 3);
    read(handover, std::vector<float>(4, 1.0f));  // two frames as they were
    read(handover, std::vector<float>(6, 1.0f));  // one more, then doubled
    handover.volume(0.25, false, 5);
    handover.volume(1, true, 2);  // replaces the quarter
    read(handover, std::vector<float>(8, 1.0f));
    queue.drain();
  }
  EXPECT_EQ(left, (std::vector<float>{1, 1, 1, 2, 2, 2, 2, 1, 1}));
  EXPECT_EQ(told.lines(), (Lines{"rate 48000", "muted"}));
}

TEST(Handover, TheLossIsToldOnceAndNothingFollowsIt) {
  SerialQueue queue("glowbeat.test");
  Told told;
  {
    Handover handover(queue, told.handlers());
    handover.restart(48000, 2, 480);
    read(handover, frames(480, 0));
    handover.lose("the output went away");
    handover.lose("the server went away");
    read(handover, frames(480, 480));
    handover.restart(44100, 2, 441);
    read(handover, frames(441, 960));
    queue.drain();
  }
  EXPECT_EQ(told.lines(), (Lines{"rate 48000", "block 480x2 from 0", "lost: the output went away"}));
}

// A capture that stops: work already on the queue calls no handler, and
// once the hand-over has gone nothing holds the handlers any more.
TEST(Handover, WorkQueuedWhenTheCaptureStopsCallsNothing) {
  SerialQueue queue("glowbeat.test");
  Told told;
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  std::atomic<bool> stopping{false}, open{false};
  // Holds the queue until the stop has begun.
  queue.post([&] {
    while (!open.load()) std::this_thread::yield();
  });
  CaptureHandlers handlers = told.handlers();
  handlers.rate = [keep = std::move(sentinel)](double) { ADD_FAILURE() << "a handler ran after the stop"; };
  auto handover = std::make_unique<Handover>(queue, std::move(handlers));
  handover->restart(48000, 2, 1);
  read(*handover, frames(1, 0));
  handover->lose("the server went away");
  std::thread stop([&] {
    stopping.store(true);
    handover.reset();
  });
  while (!stopping.load()) std::this_thread::yield();
  // The stop waits for the queue; this only gives it time to begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  open.store(true);
  stop.join();
  EXPECT_TRUE(told.lines().empty());
  EXPECT_TRUE(watch.expired());
}

// The audio thread hands blocks over while another thread ends the capture:
// every block that goes over goes whole and before the loss.
TEST(Handover, ABlockGoesOverWholeBeforeALossFromAnotherThread) {
  for (int round = 0; round < 20; ++round) {
    SerialQueue queue("glowbeat.test");
    std::mutex lock;
    std::vector<std::size_t> sizes;
    bool lost = false, after = false;
    {
      Handover handover(queue, CaptureHandlers{
                                   .rate = [](double) {},
                                   .block =
                                       [&](std::span<const float> samples, std::uint32_t) {
                                         std::lock_guard guard(lock);
                                         after = after || lost;
                                         sizes.push_back(samples.size());
                                       },
                                   .lost =
                                       [&](const CaptureError&) {
                                         std::lock_guard guard(lock);
                                         lost = true;
                                       },
                               });
      handover.restart(48000, 2, 64);
      const std::vector<float> samples = frames(64, 0);
      std::thread audio([&] {
        for (int i = 0; i < 2000; ++i) read(handover, samples);
      });
      handover.lose("the server went away");
      audio.join();
      queue.drain();
    }
    EXPECT_TRUE(lost);
    EXPECT_FALSE(after) << "a block after the loss";
    for (std::size_t size : sizes) EXPECT_EQ(size, 128u);
  }
}

}  // namespace
}  // namespace glowbeat
