/*
 * Tries the installed place first, then the build tree, and opens the first regular file found
 * there with dlopen.
 */
#include "entry/module_loader.h"

#include <dlfcn.h>

#include <system_error>
#include <vector>

namespace glowbeat {
namespace {

std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& folder,
                                                     const char* file_name) {
  return {
      (folder / GLOWBEAT_MODULE_FROM_BINDIR / file_name).lexically_normal(),  // installed
      folder / file_name,                                                     // build tree
  };
}

}  // namespace

void* open_module(const std::filesystem::path& program_folder, const char* file_name, std::string& why) {
  // Joined to an empty folder, the candidates would be looked up from the current directory.
  if (program_folder.empty()) {
    why = "cannot tell where the program lies";
    return nullptr;
  }
  for (const auto& candidate : module_candidates(program_folder, file_name)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) continue;
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) why = ::dlerror();
    // The first file found decides: when it fails to load, the next candidate is not tried.
    return module;
  }
  why = "cannot find " + std::string(file_name) + "; looked for";
  for (const auto& candidate : module_candidates(program_folder, file_name))
    why += "\n  " + candidate.string();
  return nullptr;
}

}  // namespace glowbeat
