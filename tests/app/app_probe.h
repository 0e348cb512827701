#pragma once

#include <cstdint>

#include "app/app.h"

namespace glowbeat {

// The tests' own way into an App, which has no use for either: the capture
// generation it is at, and a wait for its capture to carry out what it was
// told, after which a test looks at what the capture did.
struct AppProbe {
  static std::int64_t generation(const App& app) { return app.session; }
  static void wait_for_capture(App& app) { app.tap.wait(); }
};

}  // namespace glowbeat
