#include "app/application_start.h"

#include <cstdio>

namespace glowbeat {

// Stand-in until the window lands.
int start_application() {
  std::fputs("glowbeat: the application window is not built yet; use glowbeat --test FILE\n", stderr);
  return 2;
}

}  // namespace glowbeat
