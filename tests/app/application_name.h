#pragma once

#include <chrono>

namespace glowbeat::testing {

// Whether the session bus has let go of the application's name within the
// timeout. An ended program's name outlives it until the bus has read the
// closed connection, and a launch that finds it still owned only presents
// the window that was and ends: each case waits, so that its launch is a
// first one.
bool application_name_free(std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace glowbeat::testing
