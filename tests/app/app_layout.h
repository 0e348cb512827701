#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/child_process.h"

namespace glowbeat::testing {

// A place of its own for one run of the program: a copy of the built program
// laid out as installed (bin/glowbeat, the window's module and the page's
// extension under lib/glowbeat, share/glowbeat/, the icon under
// share/icons), the test page there
// in place of the real one, and a home and XDG folders whose default handler
// for https addresses is a recording "browser" that notes what it was asked
// to open. Removed with everything in it.
class AppLayout {
 public:
  // `harness_port` goes into the test page; with `with_page` false the
  // layout has no page at all. `folder_name` begins the name of the folder
  // under /tmp that holds it all.
  explicit AppLayout(int harness_port, bool with_page = true,
                     const std::string& folder_name = "glowbeat-app");
  ~AppLayout();
  AppLayout(const AppLayout&) = delete;
  AppLayout& operator=(const AppLayout&) = delete;

  const std::filesystem::path& root() const { return dir; }
  std::filesystem::path program() const { return dir / "bin" / "glowbeat"; }
  // Puts the real page in place of the test page, with a script after the
  // page's own that reports to the harness what the page shows.
  void put_real_page(int harness_port) const;
  // Takes away the page's extension, which WebKit would load into the page's
  // process beside the window's module.
  void remove_page_extension() const;
  // Puts `text` into the page folder as `name`, in place of what is there.
  void put_page_file(const std::string& name, const std::string& text) const;
  // The environment the program runs in here; `pulse_server` empty means a
  // server address where no server is.
  EnvironmentChanges environment(const std::string& pulse_server) const;
  // The addresses the recording browser was asked to open, in order.
  std::vector<std::string> opened() const;

  // Takes the recording browser away: nothing opens https addresses.
  void remove_browser() const;
  // Changes to the environment that keep the system's own handlers (a
  // browser installed on the machine) out of the program's sight, for
  // remove_browser.
  EnvironmentChanges without_system_handlers() const;

 private:
  std::filesystem::path dir;
};

}  // namespace glowbeat::testing
