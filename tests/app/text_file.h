#pragma once

#include <filesystem>
#include <string>

namespace glowbeat::testing {

// The whole of a file as text; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace glowbeat::testing
