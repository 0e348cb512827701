#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace glowbeat {

// Where the page index.html may lie, relative to the running program, in the
// order they are tried: the installed layout (share/glowbeat beside the
// program's bin folder), then the build tree (resources/ beside the program).
std::vector<std::filesystem::path> page_candidates(const std::filesystem::path& program);

// The first candidate that is a regular file.
std::optional<std::filesystem::path> find_page(const std::filesystem::path& program);

// The file of the running program, symbolic links resolved; empty if unknown.
std::filesystem::path running_program();

}  // namespace glowbeat
