#pragma once

#include <glib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glowbeat {

// What the program keeps from one run to the next: the window as it was
// left, whether it was listening, and the page's own choices (its view and
// bands), which the program keeps as the page's text without reading it.
struct RememberedState {
  struct Size {
    int width = 0;
    int height = 0;
  };
  struct Place {
    int x = 0;
    int y = 0;
  };
  std::optional<Size> size;    // the window's content, when it was not full screen
  std::optional<Place> place;  // its top left on the screen, where the desktop told it (X11)
  bool maximized = false;
  bool listening = false;
  std::optional<std::string> page;  // the page's settings text, as it gave it
};

// Whether `text` may be kept as the page's settings: short, and printable
// ASCII only, so that it goes back into the page's script as it came.
bool is_page_settings_text(std::string_view text);

// The file the state lives in: glowbeat/state.ini under the user's
// configuration folder (XDG_CONFIG_HOME), away from WebKit's caches and from
// the installed program, so that neither an upgrade nor a cache wipe loses it.
std::filesystem::path remembered_state_file();

// The state kept in `file`. A file that is missing gives the defaults; one
// that cannot be read or holds anything out of place gives the defaults too
// for what is out of place, and says so on standard error in one line.
RememberedState load_remembered_state(const std::filesystem::path& file);

// Writes `state` to `file` whole or not at all (a fresh file renamed into
// place), making its folder first; false after saying on standard error why
// it could not.
bool save_remembered_state(const std::filesystem::path& file, const RememberedState& state);

// The state of this run, kept in its file: loaded once, and written a moment
// after each change, so that a burst of changes costs one write, and at once
// on flush and when it goes.
class StateStore {
 public:
  explicit StateStore(std::filesystem::path file);
  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  // As loaded at the start of the run.
  const RememberedState& at_start() const { return first; }
  const RememberedState& now() const { return state; }
  void set_listening(bool listening);
  void set_page(std::string text);
  void set_window(std::optional<RememberedState::Size> size, std::optional<RememberedState::Place> place,
                  bool maximized);
  void flush();

 private:
  static gboolean on_save_due(gpointer self) noexcept;
  void changed();

  const std::filesystem::path file;
  const RememberedState first;
  RememberedState state;
  guint save_source = 0;
};

}  // namespace glowbeat
