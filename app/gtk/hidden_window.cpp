/*
 * Folds four signs that the window cannot be seen into one decision and unmaps or maps the page
 * when it changes. Signal handlers, the X11 watch and a repeating timer each set a flag of their
 * own and call update(), which alone touches the page. The watches on the surface and its clock
 * begin when the window is realized and end when it is unrealized.
 */
#include "app/gtk/hidden_window.h"

namespace glowbeat {
namespace {

// How often the window's frame clock is asked for an update phase, and how
// many asks may go unanswered before the window counts as shown nowhere.
constexpr guint kProbeMs = 250;
constexpr int kUnansweredProbes = 2;

}  // namespace

HiddenWindow::HiddenWindow(GtkWindow* window, GtkWidget* page) : window(window), page(page) {
  realize_connection.connect(window, "realize", G_CALLBACK(on_realize), this);
  unrealize_connection.connect(window, "unrealize", G_CALLBACK(on_unrealize), this);
}

// The connections end themselves; the timer is a bare source id and would go on calling with a
// dead pointer.
HiddenWindow::~HiddenWindow() {
  if (probe_source != 0) g_source_remove(probe_source);
}

void HiddenWindow::on_realize(GtkWidget* widget, gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  self->surface = gtk_native_get_surface(GTK_NATIVE(widget));
  self->mapped_connection.connect(self->surface, "notify::mapped", G_CALLBACK(on_mapped), self);
#if GTK_CHECK_VERSION(4, 12, 0)
  self->state_connection.connect(self->surface, "notify::state", G_CALLBACK(on_state), self);
#endif
  self->clock = gdk_surface_get_frame_clock(self->surface);
  self->update_connection.connect(self->clock, "update", G_CALLBACK(on_update), self);
  self->probe_source = g_timeout_add(kProbeMs, &HiddenWindow::on_probe, self);
  self->x11_visibility.watch(self->surface, [self](bool covered) {
    self->covered = covered;
    self->update();
  });
}

// The surface goes with the window's unrealizing, before this object does.
void HiddenWindow::on_unrealize(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  self->x11_visibility.stop();
  self->state_connection.disconnect();
  self->mapped_connection.disconnect();
  self->update_connection.disconnect();
  if (self->probe_source != 0) g_source_remove(self->probe_source);
  // Zero tells the destructor that the source is already gone.
  self->probe_source = 0;
  self->clock = nullptr;
  self->surface = nullptr;
}

void HiddenWindow::on_mapped(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  self->surface_unmapped = !gdk_surface_get_mapped(self->surface);
  self->update();
}

void HiddenWindow::on_state(GObject*, GParamSpec*, gpointer data) noexcept {
#if GTK_CHECK_VERSION(4, 12, 0)
  auto* self = static_cast<HiddenWindow*>(data);
  self->suspended = (gdk_toplevel_get_state(GDK_TOPLEVEL(self->surface)) & GDK_TOPLEVEL_STATE_SUSPENDED) != 0;
  self->update();
#else
  (void)data;
#endif
}

void HiddenWindow::on_update(GdkFrameClock*, gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  self->probes_unanswered = 0;
  if (!self->stalled) return;
  self->stalled = false;
  self->update();
}

gboolean HiddenWindow::on_probe(gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  // The page is already out, so nothing is asked or counted; the timer stays to resume once the
  // surface is mapped.
  if (self->surface_unmapped) return G_SOURCE_CONTINUE;
  // Counts before asking: the asks at 250 and 500 ms make it 1 and 2, and if no update phase has
  // run by 750 ms it reaches 3 and the window counts as stalled.
  if (++self->probes_unanswered > kUnansweredProbes && !self->stalled) {
    self->stalled = true;
    self->update();
  }
  // Asked while stalled too, since only the update phase that answers clears the flag, in
  // on_update().
  gdk_frame_clock_request_phase(self->clock, GDK_FRAME_CLOCK_PHASE_UPDATE);
  return G_SOURCE_CONTINUE;
}

void HiddenWindow::update() {
  const bool hidden = surface_unmapped || suspended || covered || stalled;
  if (hidden == page_taken_out) return;
  page_taken_out = hidden;
  // Unmapped, the page keeps its size and place; WebKit sees it hidden.
  gtk_widget_set_child_visible(page, !hidden);
  // Focus goes to the page only if no other widget holds it by now.
  if (!hidden && gtk_root_get_focus(GTK_ROOT(window)) == nullptr) gtk_widget_grab_focus(page);
}

}  // namespace glowbeat
