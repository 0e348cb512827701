#pragma once

namespace glowbeat {

// Loads the desktop application, which lives in a module of its own with
// the toolkit, the web view and the audio server's client, and runs it;
// returns the process's exit status.
int load_and_start_application();

}  // namespace glowbeat
