#include "capture/tap.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_capture.h"

namespace glowbeat {
namespace {

using testing::ScriptedCapture;

TEST(TapStart, MakesTheCallsInOrder) {
  ScriptedCapture capture;
  Tap tap(capture);
  ASSERT_FALSE(tap.start([](SpectrumFrame&&, double) {}));
  EXPECT_EQ(capture.call_texts(),
            (std::vector<std::string>{"create_process_tap(Glowbeat Music)", "read_tap_format(tap=101)",
                                      "create_aggregate_device(Glowbeat)", "create_io_proc(dev=201)",
                                      "start_device(dev=201, io=301)"}));
  tap.stop();
}

}  // namespace
}  // namespace glowbeat
