#pragma once

#include <filesystem>

namespace glowbeat {

// Runs the desktop application until its last window closes; returns the
// process's exit status. `program_folder` is where the running program lies,
// which the page is found from.
int start_application(const std::filesystem::path& program_folder);

}  // namespace glowbeat
