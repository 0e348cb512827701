#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace glowbeat {

// The file to analyse when the command line is exactly `glowbeat --test PATH`;
// every other command line starts the application.
std::optional<std::string_view> file_analysis_path(std::span<char* const> args);

}  // namespace glowbeat
