/*
 * Keeps the window's geometry, the listening choice and the page's settings text in a key file
 * between runs. Loading drops a value that is damaged and goes on with the rest. A StateStore
 * loads the file when it is made, takes changes in memory and has a GLib timer write the whole
 * state a little later; flush() writes at once what that timer still holds. The timer id doubles
 * as the mark of unsaved changes.
 */
#include "app/gtk/remembered_state.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace glowbeat {
namespace {

constexpr const char* kWindow = "window";
constexpr const char* kCapture = "capture";
constexpr const char* kPage = "page";
// Far above any page's settings (some 40 characters), far below what would
// weigh on the file or on the script that carries it back.
constexpr std::size_t kPageTextLimit = 1024;
// Sizes and places beyond any screen are taken for damage.
constexpr int kLargest = 32768;
// Long enough to take a burst of presses as one change.
constexpr guint kSaveDelayMs = 300;

struct KeyFileFree {
  void operator()(GKeyFile* file) const noexcept { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// Borrows the key file, which must outlive it. A missing key is no damage, only a present one that
// does not fit.
struct Reading {
  GKeyFile* file;
  std::string damage;  // the first value out of place, named

  std::optional<int> number(const char* group, const char* key, int lowest, int highest) {
    if (!g_key_file_has_key(file, group, key, nullptr)) return std::nullopt;
    // The error has to be asked for: a failed read returns 0, which is a valid x or y.
    GError* raw = nullptr;
    const int value = g_key_file_get_integer(file, group, key, &raw);
    const Error error(raw);
    if (error || value < lowest || value > highest) {
      note(group, key);
      return std::nullopt;
    }
    return value;
  }

  bool flag(const char* group, const char* key) {
    if (!g_key_file_has_key(file, group, key, nullptr)) return false;
    GError* raw = nullptr;
    const bool value = g_key_file_get_boolean(file, group, key, &raw);
    const Error error(raw);
    if (error) {
      note(group, key);
      return false;
    }
    return value;
  }

  void note(const char* group, const char* key) {
    // Later damage is not recorded, so the message names one value, such as window.width, even if
    // several are bad.
    if (damage.empty()) damage = std::string(group) + "." + key;
  }
};

}  // namespace

bool is_page_settings_text(std::string_view text) {
  if (text.empty() || text.size() > kPageTextLimit) return false;
  for (const char c : text) {
    // Printable ASCII only. Bytes from 0x80 fail either way: where char is signed they are
    // negative and below 0x20, elsewhere they are above 0x7e.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::filesystem::path remembered_state_file() {
  return std::filesystem::path(g_get_user_config_dir()) / "glowbeat" / "state.ini";
}

RememberedState load_remembered_state(const std::filesystem::path& path) {
  RememberedState state;
  const KeyFile file(g_key_file_new());
  GError* raw = nullptr;
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &raw)) {
    const Error error(raw);
    // No file is the ordinary case of a first start, so it passes without a message.
    if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      std::fprintf(stderr, "glowbeat: %s cannot be read (%s); starting with the defaults\n", path.c_str(),
                   error->message);
    }
    return state;
  }

  Reading read{file.get(), {}};
  const auto width = read.number(kWindow, "width", 1, kLargest);
  const auto height = read.number(kWindow, "height", 1, kLargest);
  // Both or neither: a width of 800 beside a height of 0 leaves the size unset.
  if (width && height) state.size = RememberedState::Size{*width, *height};
  // Negative values are allowed, as a window may lie left of or above the origin.
  const auto x = read.number(kWindow, "x", -kLargest, kLargest);
  const auto y = read.number(kWindow, "y", -kLargest, kLargest);
  if (x && y) state.place = RememberedState::Place{*x, *y};
  state.maximized = read.flag(kWindow, "maximized");
  state.listening = read.flag(kCapture, "listening");
  if (g_key_file_has_key(file.get(), kPage, "settings", nullptr)) {
    // None for a value that is no UTF-8.
    gchar* page = g_key_file_get_string(file.get(), kPage, "settings", nullptr);
    if (page != nullptr && is_page_settings_text(page)) {
      state.page = page;
    } else {
      read.note(kPage, "settings");
    }
    g_free(page);
  }
  if (!read.damage.empty()) {
    std::fprintf(stderr, "glowbeat: %s holds a damaged value (%s); using the default for it\n", path.c_str(),
                 read.damage.c_str());
  }
  return state;
}

bool save_remembered_state(const std::filesystem::path& path, const RememberedState& state) {
  // Starts from an empty key file, not the one on disk, so a size, place or page that is unset
  // here is also gone from the file.
  const KeyFile file(g_key_file_new());
  if (state.size) {
    g_key_file_set_integer(file.get(), kWindow, "width", state.size->width);
    g_key_file_set_integer(file.get(), kWindow, "height", state.size->height);
  }
  if (state.place) {
    g_key_file_set_integer(file.get(), kWindow, "x", state.place->x);
    g_key_file_set_integer(file.get(), kWindow, "y", state.place->y);
  }
  g_key_file_set_boolean(file.get(), kWindow, "maximized", state.maximized);
  g_key_file_set_boolean(file.get(), kCapture, "listening", state.listening);
  if (state.page) g_key_file_set_string(file.get(), kPage, "settings", state.page->c_str());

  GError* raw = nullptr;
  // An existing folder counts as success; the mode applies only to folders made here.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0) {
    std::fprintf(stderr, "glowbeat: cannot make the folder %s (%s); what was chosen is not kept\n",
                 path.parent_path().c_str(), g_strerror(errno));
    return false;
  }
  // Through g_file_set_contents: a fresh file renamed over the old one, so a
  // crash or a full disk never leaves half a file.
  if (!g_key_file_save_to_file(file.get(), path.c_str(), &raw)) {
    const Error error(raw);
    std::fprintf(stderr, "glowbeat: cannot write %s (%s); what was chosen is not kept\n", path.c_str(),
                 error->message);
    return false;
  }
  return true;
}

// Reads this->file because the parameter of the same name has been moved from. Members are
// initialized in the order of their declaration, so file must stay declared ahead of first, and
// first ahead of state.
StateStore::StateStore(std::filesystem::path file)
    : file(std::move(file)), first(load_remembered_state(this->file)), state(first) {}

StateStore::~StateStore() { flush(); }

void StateStore::set_listening(bool listening) {
  if (state.listening == listening) return;
  state.listening = listening;
  changed();
}

void StateStore::set_page(std::string text) {
  // A text that loading would reject is dropped without a word, and the previous one stays.
  if (!is_page_settings_text(text) || state.page == text) return;
  state.page = std::move(text);
  changed();
}

void StateStore::set_window(std::optional<RememberedState::Size> size,
                            std::optional<RememberedState::Place> place, bool maximized) {
  // The two differ when absent: no size keeps the last known one, while no place erases the
  // remembered one.
  if (size) state.size = size;
  state.place = place;
  state.maximized = maximized;
  changed();
}

void StateStore::changed() {
  // A running timer is not restarted, so steady changes cannot put the write off. Changes at 0,
  // 100 and 250 ms share one write at 300 ms; one at 310 ms starts a new timer.
  if (save_source == 0) save_source = g_timeout_add(kSaveDelayMs, &StateStore::on_save_due, this);
}

void StateStore::flush() {
  // Without a pending timer nothing has changed since the last attempt to save, so a repeated
  // flush, as from the destructor, writes nothing.
  if (save_source == 0) return;
  g_source_remove(save_source);
  save_source = 0;
  save_remembered_state(file, state);
}

gboolean StateStore::on_save_due(gpointer self) noexcept {
  auto* store = static_cast<StateStore*>(self);
  // Returning G_SOURCE_REMOVE ends this source. With its id left in place, changed() would never
  // start another timer and flush() would remove a source that no longer exists.
  store->save_source = 0;
  save_remembered_state(store->file, store->state);
  return G_SOURCE_REMOVE;
}

}  // namespace glowbeat
