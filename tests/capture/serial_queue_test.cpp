/*
 * Checks the queue's ordering, its single worker thread, nested posting and shutdown by posting
 * lambdas that write to locals captured by reference. Most of those locals are plain,
 * unsynchronised objects, so each test reads them only after drain() or the queue's destructor has
 * returned.
 */
#include "capture/serial_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace glowbeat {
namespace {

std::string thread_name() {
  // Linux thread names take at most 15 characters plus the terminator; zero-filling leaves an
  // empty string if the lookup fails.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(SerialQueue, RunsWorkInPostedOrderOneAtATimeOnOneNamedThread) {
  SerialQueue queue("glowbeat.signal");
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::set<std::string> names;
  std::atomic<int> running{0};
  int overlaps = 0;
  for (int i = 0; i < 1000; ++i) {
    queue.post([&, i] {
      // fetch_add returns the earlier value, so anything but 0 means another item was still
      // between its add and its sub.
      if (running.fetch_add(1) != 0) ++overlaps;
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
      if (i % 100 == 0) names.insert(thread_name());
      running.fetch_sub(1);
    });
  }
  queue.drain();
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  EXPECT_EQ(names, std::set<std::string>{"glowbeat.signal"});
}

TEST(SerialQueue, ItemsPostedFromManyThreadsNeverOverlap) {
  SerialQueue queue("test.queue");
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  int total = 0;  // touched only on the queue
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        queue.post([&] {
          if (running.fetch_add(1) != 0) ++overlaps;
          ++total;
          running.fetch_sub(1);
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  queue.drain();
  EXPECT_EQ(total, 2000);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(SerialQueue, LongNamesAreCutToWhatTheKernelKeeps) {
  SerialQueue queue("a.name.of.twenty.chars");
  std::string name;
  queue.post([&] { name = thread_name(); });
  queue.drain();
  // The 22-character name keeps its first 15.
  EXPECT_EQ(name, "a.name.of.twent");
}

TEST(SerialQueue, WorkMayPostMoreWork) {
  SerialQueue queue("test.queue");
  std::vector<int> order;
  std::atomic<bool> posted{false};
  queue.post([&] {
    order.push_back(1);
    queue.post([&] { order.push_back(3); });
    // Set after the inner post, so 3 is already queued before the test thread calls drain().
    posted = true;
    order.push_back(2);
  });
  while (!posted) std::this_thread::yield();
  queue.drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, DestructionRunsWhatIsStillPostedAndReleasesIt) {
  std::vector<int> order;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    SerialQueue queue("test.queue");
    // Keeps the worker busy so the ten items are likely still pending when the destructor begins.
    queue.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    for (int i = 0; i < 10; ++i) queue.post([&order, i, held] { order.push_back(i); });
    // From here only the lambdas' copies own the int, so an expired watch proves that they were
    // destroyed too.
    held.reset();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace glowbeat
