#pragma once

#include <string>

namespace glowbeat {

// Prints every spectrum frame of the file's first channel to standard output
// and returns the exit status: 0 once every frame is written, non-zero with a
// report on standard error when the file can't be read or the output fails.
int run_file_analysis(const std::string& path);

}  // namespace glowbeat
