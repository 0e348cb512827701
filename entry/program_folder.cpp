/*
 * Takes the parent folder of the path that Linux's /proc/self/exe link points to.
 */
#include "entry/program_folder.h"

#include <system_error>

namespace glowbeat {

std::filesystem::path program_folder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path();
}

}  // namespace glowbeat
