// The hand-over of frames from the capture's queue to the main thread, with
// both threads busy at once: built with the thread sanitizer, this shows the
// frames cross without a data race.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/main_dispatch.h"
#include "tests/app/app_fixture.h"
#include "tests/app/capture_feed.h"

namespace glowbeat::testing {
namespace {

std::size_t bins_calls(const ShellRecord& shell) {
  std::size_t count = 0;
  for (const auto& script : shell.scripts) count += script.rfind("receiveBins(", 0) == 0 ? 1 : 0;
  return count;
}

class HandOver : public AppTest {};

// The queue makes frames while the main thread restarts capture and runs
// the main context. However the two interleave, frames of a capture that a
// later command replaced never reach the page once that command has come,
// and every frame of the current capture does, once.
TEST_F(HandOver, OnlyTheCurrentCapturesFramesArriveWhileBothThreadsRun) {
  const std::vector<float> earlier = tone_for_frames(5);
  for (int round = 0; round < 20; ++round) {
    send(round % 5 == 3 ? "stop" : "start");
    feed_without_waiting(capture, earlier);
    for (int turn = 0; turn < 10; ++turn) {
      run_main_context();
      std::this_thread::yield();
    }
  }

  // The last round's frames may still be on the queue or already posted.
  post("start");
  const std::size_t before = bins_calls(shell);
  const std::vector<float> current = tone_for_frames(3);
  ASSERT_TRUE(feed_without_waiting(capture, current));
  capture.drain();
  run_main_context();
  EXPECT_EQ(bins_calls(shell) - before, 3u);
}

// Frames whose App is gone by the time the main thread gets to them are let
// go there, not on the queue.
TEST_F(HandOver, FramesOutliveTheirAppSafely) {
  post("start");
  const std::vector<float> tone = tone_for_frames(20);
  std::thread feeder([&] { feed(capture, tone); });
  feeder.join();
  app.reset();
  run_main_context();
  EXPECT_EQ(bins_calls(shell), 0u);
}

// Tasks posted from several threads at once all run, on the main thread,
// each once.
TEST(MainDispatch, TasksFromManyThreadsEachRunOnceOnTheMainThread) {
  open_main_queue();
  const auto main_thread = std::this_thread::get_id();
  std::atomic<int> wrong_thread{0};
  int ran = 0;  // only the main thread touches it
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        post_to_main([&, owned = std::make_unique<int>(i)] {
          if (std::this_thread::get_id() != main_thread) ++wrong_thread;
          ran += *owned >= 0 ? 1 : 0;
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  run_main_context();
  EXPECT_EQ(ran, 1000);
  EXPECT_EQ(wrong_thread.load(), 0);
}

}  // namespace
}  // namespace glowbeat::testing
