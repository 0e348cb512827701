/*
 * Derives the places where the page and the icons may lie from the program's folder by path
 * arithmetic alone, and takes the first page candidate that exists as a regular file.
 */
#include "app/page_location.h"

#include <system_error>

namespace glowbeat {

std::vector<std::filesystem::path> page_candidates(const std::filesystem::path& program_folder) {
  return {
      (program_folder / GLOWBEAT_PAGE_FROM_BINDIR / "index.html").lexically_normal(),
      program_folder / "resources" / "index.html",
  };
}

std::vector<std::filesystem::path> icon_folders(const std::filesystem::path& program_folder) {
  return {
      (program_folder / GLOWBEAT_PAGE_FROM_BINDIR / ".." / "icons").lexically_normal(),
      program_folder / "icons",
  };
}

std::optional<std::filesystem::path> find_page(const std::filesystem::path& program_folder) {
  for (const auto& candidate : page_candidates(program_folder)) {
    // With an error code, a missing or unreadable path counts as no file instead of throwing, and
    // the search goes on.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace glowbeat
