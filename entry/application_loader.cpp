#include "entry/application_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "entry/module_loader.h"
#include "entry/program_folder.h"

namespace glowbeat {
namespace {

// The file analysis mode never touches the window, and linking GTK and
// WebKit into the program itself would have every run of it relocate some
// 240 libraries first: a tenth of a second, a quarter of a long file's run.
constexpr const char* kModule = "glowbeat-app.so";
constexpr const char* kEntry = "glowbeat_run_application";

}  // namespace

int load_and_start_application() {
  const auto folder = program_folder();
  std::string why;
  // Kept loaded to the end of the process: GTK and its libraries never
  // unload cleanly.
  if (void* module = open_module(folder, kModule, why)) {
    // The module finds the page from the same folder.
    if (auto* run = reinterpret_cast<int (*)(const char*)>(::dlsym(module, kEntry)))
      return run(folder.c_str());
    why = std::string(kModule) + " has no " + kEntry;
  }
  std::fprintf(stderr, "glowbeat: the application could not be loaded: %s\n", why.c_str());
  return 1;
}

}  // namespace glowbeat
