#pragma once

namespace glowbeat {

// Runs the desktop application until its last window closes; returns the
// process's exit status.
int start_application();

}  // namespace glowbeat
