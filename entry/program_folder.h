#pragma once

#include <filesystem>

namespace glowbeat {

// The folder of the running program's file, symbolic links resolved; empty
// when the system does not say. Everything the program finds of its own (the
// application module, the page) lies at a fixed place from here, in the
// installed layout and in the build tree alike.
std::filesystem::path program_folder();

}  // namespace glowbeat
