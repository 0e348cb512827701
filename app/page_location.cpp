#include "app/page_location.h"

#include <system_error>

namespace glowbeat {

std::vector<std::filesystem::path> page_candidates(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  return {
      (folder / GLOWBEAT_PAGE_FROM_BINDIR / "index.html").lexically_normal(),
      folder / "resources" / "index.html",
  };
}

std::optional<std::filesystem::path> find_page(const std::filesystem::path& program) {
  for (const auto& candidate : page_candidates(program)) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path running_program() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program;
}

}  // namespace glowbeat
