// The hand-over every backend uses, on a real queue: what reaches the
// handlers, in which order, and that nothing does after the loss or once the
// capture has stopped.

#include "capture/handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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
