#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace glowbeat {

// Where the page index.html may lie, relative to the folder of the running
// program, in the order they are tried: the installed layout (share/glowbeat
// beside the program's bin folder), then the build tree (resources/ beside
// the program).
std::vector<std::filesystem::path> page_candidates(const std::filesystem::path& program_folder);

// Where the application's icon may lie, as icon theme folders: the installed
// layout's share/icons, then the build tree's icons/ beside the program.
std::vector<std::filesystem::path> icon_folders(const std::filesystem::path& program_folder);

// The first candidate that is a regular file.
std::optional<std::filesystem::path> find_page(const std::filesystem::path& program_folder);

}  // namespace glowbeat
