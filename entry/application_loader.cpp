#include "entry/application_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "entry/program_folder.h"

namespace glowbeat {
namespace {

// The file analysis mode never touches the window, and linking GTK and
// WebKit into the program itself would have every run of it relocate some
// 240 libraries first: a tenth of a second, a quarter of a long file's run.
constexpr const char* kModule = "glowbeat-app.so";
constexpr const char* kEntry = "glowbeat_run_application";

std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& folder) {
  return {
      (folder / GLOWBEAT_MODULE_FROM_BINDIR / kModule).lexically_normal(),  // installed
      folder / kModule,                                                     // build tree
  };
}

}  // namespace

int load_and_start_application() {
  const auto folder = program_folder();
  if (folder.empty()) {
    std::fputs("glowbeat: the application could not be loaded: cannot tell where the program lies\n", stderr);
    return 1;
  }
  std::string why;
  for (const auto& candidate : module_candidates(folder)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) continue;
    // Kept loaded to the end of the process: GTK and its libraries never
    // unload cleanly.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      why = ::dlerror();
      break;
    }
    // The module finds the page from the same folder.
    auto* run = reinterpret_cast<int (*)(const char*)>(::dlsym(module, kEntry));
    if (run == nullptr) {
      why = candidate.string() + " has no " + kEntry;
      break;
    }
    return run(folder.c_str());
  }
  if (why.empty()) {
    why = "cannot find " + std::string(kModule) + "; looked for";
    for (const auto& candidate : module_candidates(folder)) why += "\n  " + candidate.string();
  }
  std::fprintf(stderr, "glowbeat: the application could not be loaded: %s\n", why.c_str());
  return 1;
}

}  // namespace glowbeat
