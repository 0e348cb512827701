/*
 * Builds a throwaway installation of the program under /tmp, with its modules, page, icon and
 * private XDG folders, and removes it on destruction. A shell script registered as the http and
 * https handler stands in for the browser and appends its arguments to opened.txt, which opened()
 * reads back. environment() gives the variables that point a program at these folders. The
 * remaining methods change the finished tree, for instance to take the browser or the page
 * extension away.
 */
#include "tests/app/app_layout.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/app/text_file.h"

namespace glowbeat::testing {
namespace {

namespace fs = std::filesystem;

// Makes the missing parent folders first, and replaces a file that is already there.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string with_port(std::string text, int port) {
  const std::string mark = "@HARNESS_PORT@";
  // Searching again from the start still ends, as the digits put in cannot form the mark.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

}  // namespace

AppLayout::AppLayout(int harness_port, bool with_page, const std::string& folder_name) {
  // mkdtemp writes the unique name over the six X's in place, so it needs a string it may change.
  std::string name = "/tmp/" + folder_name + "-XXXXXX";
  dir = mkdtemp(name.data());

  fs::create_directories(dir / "bin");
  fs::copy_file(GLOWBEAT_BINARY, program());
  // The window lives in a module the program opens from its installed place.
  const fs::path module = (dir / "bin" / GLOWBEAT_MODULE_FROM_BINDIR / "glowbeat-app.so").lexically_normal();
  // The normalised path has its ".." steps folded as text, bin/../lib to lib for example, so it
  // does not depend on folders that are yet to be made.
  fs::create_directories(module.parent_path());
  fs::copy_file(GLOWBEAT_APP_MODULE, module);
  // Its page's end, which WebKit loads into the page's process.
  fs::create_directories(module.parent_path() / "page-extension");
  fs::copy_file(GLOWBEAT_PAGE_EXTENSION, module.parent_path() / "page-extension/glowbeat-page.so");
  // Without the page, share/glowbeat is left unmade here; put_real_page or put_page_file can fill
  // it later.
  if (with_page) {
    for (const char* page :
         {"index.html", "harness.js", "subframe.html", "subframe.js", "other.html", "other.js"}) {
      write_text(dir / "share/glowbeat" / page,
                 with_port(read_text(fs::path(GLOWBEAT_TEST_PAGE_DIR) / page), harness_port));
    }
  }

  // The window's icon where the installed program finds it.
  const fs::path icon = dir / "share/icons/hicolor/scalable/apps/io.glowbeat.Glowbeat.svg";
  fs::create_directories(icon.parent_path());
  fs::copy_file(GLOWBEAT_ICON, icon);

  const fs::path browser = dir / "recording-browser";
  // Writes each argument on its own line, and appends so that earlier launches stay on record.
  write_text(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >>'" + (dir / "opened.txt").string() + "'\n");
  // A newly written file has no execute permission, and the desktop entry runs this one directly.
  fs::permissions(browser, fs::perms::owner_all);
  // %u stands for the address to open. The entry lies under what environment() names
  // XDG_DATA_HOME, and the defaults below under XDG_CONFIG_HOME, which is how the lookup finds
  // them.
  write_text(dir / "xdg/data/applications/recording-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + browser.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  write_text(dir / "xdg/config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n"
             "x-scheme-handler/http=recording-browser.desktop\n");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "runtime");
  // The XDG rules want the runtime folder open to its owner alone; this replaces the permissions
  // it was created with.
  fs::permissions(dir / "runtime", fs::perms::owner_all);
}

// Takes away the registration but leaves the script and its record. Handlers installed on the
// system can still be found unless without_system_handlers is used as well.
void AppLayout::remove_browser() const {
  fs::remove(dir / "xdg/data/applications/recording-browser.desktop");
  fs::remove(dir / "xdg/config/mimeapps.list");
}

// The system's data folder as it is but for its applications: the MIME
// database (what tells WebKit that the page is HTML, and GDK that the icon
// is SVG), the schemas, icons and the rest are still found.
EnvironmentChanges AppLayout::without_system_handlers() const {
  const fs::path data = dir / "xdg/system-data";
  fs::create_directories(data);
  fs::create_directories(dir / "xdg/system-config");
  // With an error code, a folder that cannot be opened gives an empty walk instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/share", error)) {
    const fs::path link = data / entry.path().filename();
    // Names already present are skipped, since linking over one would throw.
    if (entry.path().filename() != "applications" && !fs::exists(link))
      fs::create_directory_symlink(entry.path(), link);
  }
  // system-config stays empty, which hides the system's own default handlers too.
  return {{"XDG_DATA_DIRS", (dir / "xdg/system-data").string()},
          {"XDG_CONFIG_DIRS", (dir / "xdg/system-config").string()}};
}

AppLayout::~AppLayout() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  fs::remove_all(dir, error);
}

void AppLayout::put_real_page(int harness_port) const {
  const fs::path page = dir / "share/glowbeat";
  // Clears the test pages first, so that none of them remains beside the real ones.
  fs::remove_all(page);
  fs::create_directories(page);
  fs::copy(GLOWBEAT_PAGE_DIR, page, fs::copy_options::recursive);
  std::string index = read_text(page / "index.html");
  // The page may reach nothing; the harness it must.
  const std::string none = "default-src 'none';";
  // connect-src overrides default-src for sockets alone, leaving the rest of the policy as it was.
  // The index must hold this exact text and a closing body tag: replace throws when the search
  // finds nothing.
  index.replace(index.find(none), none.size(),
                none + " connect-src ws://127.0.0.1:" + std::to_string(harness_port) + ";");
  // The 7 is the length of the closing body tag. Placed last, the observer's tag follows the
  // page's own content.
  index.replace(index.rfind("</body>"), 7, "<script src=\"observer.js\"></script>\n</body>");
  write_text(page / "index.html", index);
  write_text(page / "observer.js",
             with_port(read_text(fs::path(GLOWBEAT_TEST_PAGE_DIR) / "observer.js"), harness_port));
}

void AppLayout::put_page_file(const std::string& name, const std::string& text) const {
  write_text(dir / "share/glowbeat" / name, text);
}

EnvironmentChanges AppLayout::environment(const std::string& pulse_server) const {
  // The fallback server path lies in a folder that the layout does not create, so no sound server
  // answers there.
  EnvironmentChanges environment = {
      {"HOME", (dir / "home").string()},
      {"XDG_CONFIG_HOME", (dir / "xdg/config").string()},
      {"XDG_DATA_HOME", (dir / "xdg/data").string()},
      {"XDG_CACHE_HOME", (dir / "xdg/cache").string()},
      {"XDG_STATE_HOME", (dir / "xdg/state").string()},
      {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
      {"PULSE_SERVER", pulse_server.empty() ? "unix:" + (dir / "no-server/native").string() : pulse_server},
  };
  // The program has a runtime folder of its own, away from the desktop's
  // where the compositor's socket is: it is told the socket's absolute path.
  const char* display = getenv("WAYLAND_DISPLAY");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (display != nullptr && runtime != nullptr && display[0] != '/') {
    // For example, wayland-0 with a runtime folder of /run/user/1000 becomes
    // /run/user/1000/wayland-0.
    environment["WAYLAND_DISPLAY"] = (fs::path(runtime) / display).string();
  }
  return environment;
}

void AppLayout::remove_page_extension() const {
  const fs::path module = (dir / "bin" / GLOWBEAT_MODULE_FROM_BINDIR / "glowbeat-app.so").lexically_normal();
  // Removes the folder and its contents; the app module beside it stays.
  fs::remove_all(module.parent_path() / "page-extension");
}

// One entry for each line the script wrote, in order and over all launches so far.
std::vector<std::string> AppLayout::opened() const {
  std::vector<std::string> lines;
  std::istringstream in(read_text(dir / "opened.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace glowbeat::testing
