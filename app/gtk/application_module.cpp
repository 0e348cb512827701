// The door into the application module: the program opens the module only
// when it starts the window, and calls this with its own folder.
#include "app/gtk/application_start.h"

extern "C" __attribute__((visibility("default"))) int glowbeat_run_application(const char* program_folder) {
  return glowbeat::start_application(program_folder);
}
