/*
 * Accepts exactly three arguments, program name included; the result views the caller's string.
 */
#include "entry/command_line.h"

namespace glowbeat {

std::optional<std::string_view> file_analysis_path(std::span<char* const> args) {
  if (args.size() != 3 || std::string_view(args[1]) != "--test") return std::nullopt;
  return std::string_view(args[2]);
}

}  // namespace glowbeat
