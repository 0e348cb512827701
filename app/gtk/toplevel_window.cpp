#include "app/gtk/toplevel_window.h"

#include <string>

#include "app/app.h"
#include "app/gtk/app_resources.h"
#include "app/gtk/remembered_state.h"
#include "app/gtk/x11_placement.h"

namespace glowbeat {
namespace {

constexpr int kContentWidth = 1060;
constexpr int kContentHeight = 690;
constexpr int kMinimumWidth = 520;
constexpr int kMinimumHeight = 460;
constexpr const char* kTitle = "Glowbeat";
// The desktop entry's and the icon's name: the application id.
constexpr const char* kIconName = "io.glowbeat.Glowbeat";

GObjectPtr<GtkCssProvider> load_style(GtkWidget* widget) {
  auto style = adopt(gtk_css_provider_new());
  const std::string css = app_resource_text(AppResource::window_style);
#if GTK_CHECK_VERSION(4, 12, 0)
  gtk_css_provider_load_from_string(style.get(), css.c_str());
#else
  gtk_css_provider_load_from_data(style.get(), css.data(), static_cast<gssize>(css.size()));
#endif
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(widget), GTK_STYLE_PROVIDER(style.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return style;
}

// The web view keeps a text view of its own inside it, to read key bindings
// with, which GTK would count as the next widget in the Tab order: Tab past
// the page's last control would leave the keys typing into it, unseen, and
// the page would hear none until a click. Without it, GTK finds nothing
// after the page and comes round to the page's first control.
void keep_keys_off_the_insides_of(GtkWidget* content) {
  for (GtkWidget* child = gtk_widget_get_first_child(content); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child)) gtk_widget_set_focusable(child, FALSE);
  }
}

}  // namespace

ToplevelWindow::ToplevelWindow(GtkApplication* application, GtkWidget* content, GtkWidget* shown, App& app,
                               StateStore& state)
    : app(app),
      state(state),
      content(content),
      window(retain(GTK_WINDOW(gtk_window_new()))),
      hidden(window.get(), content) {
  GtkWindow* win = window.get();
  gtk_window_set_application(win, application);
  gtk_window_set_title(win, kTitle);
  gtk_window_set_icon_name(win, kIconName);
  gtk_widget_add_css_class(GTK_WIDGET(win), "glowbeat");
  style = load_style(GTK_WIDGET(win));

  const RememberedState& last = state.at_start();
  // A remembered size below the smallest the window takes is damage.
  if (last.size && last.size->width >= kMinimumWidth && last.size->height >= kMinimumHeight) {
    gtk_window_set_default_size(win, last.size->width, last.size->height);
  } else {
    gtk_window_set_default_size(win, kContentWidth, kContentHeight);
  }
  if (last.maximized) gtk_window_maximize(win);
  gtk_widget_set_size_request(GTK_WIDGET(win), kMinimumWidth, kMinimumHeight);

  // An empty, hidden title bar of our own keeps the desktop from drawing
  // one with a title; the visible bar floats over the page instead.
  GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_visible(empty, FALSE);
  gtk_window_set_titlebar(win, empty);

  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  gtk_widget_add_css_class(header, "glowbeat-titlebar");
  gtk_widget_set_valign(header, GTK_ALIGN_START);
  titlebar = retain(header);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), shown);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), header);
  gtk_window_set_child(win, overlay);

  full_screen_connection.connect(win, "notify::fullscreened", G_CALLBACK(on_full_screen_changed), this);
  realize_connection.connect(win, "realize", G_CALLBACK(on_realize), this);
  close_connection.connect(win, "close-request", G_CALLBACK(on_close_request), this);

  // Ahead of the web view, which would otherwise take the keys first.
  keys = retain(gtk_event_controller_key_new());
  gtk_event_controller_set_propagation_phase(keys.get(), GTK_PHASE_CAPTURE);
  key_connection.connect(keys.get(), "key-pressed", G_CALLBACK(on_key), this);
  gtk_widget_add_controller(GTK_WIDGET(win), GTK_EVENT_CONTROLLER(g_object_ref(keys.get())));

  keep_keys_off_the_insides_of(content);
  focus_connection.connect(win, "notify::focus-widget", G_CALLBACK(on_focus_moved), this);
}

ToplevelWindow::~ToplevelWindow() {
  gtk_style_context_remove_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window.get())),
                                                GTK_STYLE_PROVIDER(style.get()));
  gtk_window_destroy(window.get());
}

void ToplevelWindow::present() { gtk_window_present(window.get()); }

bool ToplevelWindow::is_full_screen() const { return gtk_window_is_fullscreen(window.get()); }

void ToplevelWindow::toggle_full_screen() {
  if (gtk_window_is_fullscreen(window.get())) {
    gtk_window_unfullscreen(window.get());
  } else {
    gtk_window_fullscreen(window.get());
  }
}

// The title bar's buttons have no place on a full-screen page.
void ToplevelWindow::on_full_screen_changed(GObject*, GParamSpec*, gpointer self) noexcept {
  auto* owner = static_cast<ToplevelWindow*>(self);
  const bool full = owner->is_full_screen();
  gtk_widget_set_visible(owner->titlebar.get(), !full);
  owner->app.full_screen_changed(full);
}

gboolean ToplevelWindow::on_key(GtkEventControllerKey*, guint key, guint, GdkModifierType state,
                                gpointer self) noexcept {
  auto* owner = static_cast<ToplevelWindow*>(self);
  const auto modifiers = state & gtk_accelerator_get_default_mod_mask();
  // Ctrl+Q quits and Ctrl+W closes the window, as in any GNOME application;
  // with one window both end the program.
  if (modifiers == GDK_CONTROL_MASK) {
    const guint letter = gdk_keyval_to_lower(key);
    if (letter == GDK_KEY_q || letter == GDK_KEY_w) {
      gtk_window_close(owner->window.get());
      return TRUE;
    }
    return FALSE;
  }
  if (modifiers != 0) return FALSE;
  if (key == GDK_KEY_F11) {
    owner->toggle_full_screen();
    return TRUE;
  }
  // Esc is the page's, also in full screen: it closes what the page has
  // open before it asks to leave full screen ("full"). F11 leaves it
  // whatever the page does.
  return FALSE;
}

// Should anything inside the content still take the focus, the content
// takes it back.
void ToplevelWindow::on_focus_moved(GObject*, GParamSpec*, gpointer self) noexcept {
  auto* owner = static_cast<ToplevelWindow*>(self);
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(owner->window.get()));
  if (focus == nullptr || focus == owner->content || !gtk_widget_is_ancestor(focus, owner->content)) return;
  gtk_widget_set_focusable(focus, FALSE);
  gtk_widget_grab_focus(owner->content);
}

void ToplevelWindow::on_realize(GtkWidget* window, gpointer self) noexcept {
  auto* owner = static_cast<ToplevelWindow*>(self);
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  if (const auto& place = owner->state.at_start().place) {
    if (place_before_mapping(GTK_WINDOW(window), place->x, place->y, width, height)) return;
  }
  centre_before_mapping(GTK_WINDOW(window), width, height);
}

// Whatever closes the window (its button, Ctrl+Q, the desktop) asks here
// first, while the window still has its size and place. The size kept is
// the one it comes back to from full screen or maximized: GTK keeps it as
// the default size.
gboolean ToplevelWindow::on_close_request(GtkWindow* window, gpointer self) noexcept {
  auto* owner = static_cast<ToplevelWindow*>(self);
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window, &width, &height);
  std::optional<RememberedState::Size> size;
  if (width > 0 && height > 0) size = RememberedState::Size{width, height};
  std::optional<RememberedState::Place> place;
  // A full-screen or maximized window's place is the screen's, not its own.
  if (!gtk_window_is_fullscreen(window) && !gtk_window_is_maximized(window)) {
    if (const auto at = place_on_screen(window)) place = RememberedState::Place{at->first, at->second};
  } else {
    place = owner->state.now().place;
  }
  owner->state.set_window(size, place, gtk_window_is_maximized(window));
  owner->state.flush();
  return FALSE;
}

}  // namespace glowbeat
