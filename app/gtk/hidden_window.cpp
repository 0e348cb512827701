#include "app/gtk/hidden_window.h"

namespace glowbeat {
namespace {

// How often the frame clock is asked for a frame, and after how many
// unanswered asks the window counts as shown nowhere: a compositor that
// shows the window answers within a refresh or two.
constexpr guint kProbeMs = 250;
constexpr int kUnansweredProbes = 2;

}  // namespace

HiddenWindow::HiddenWindow(GtkWindow* window, GtkWidget* page) : window(window), page(page) {
  realize_connection.connect(window, "realize", G_CALLBACK(on_realize), this);
  unrealize_connection.connect(window, "unrealize", G_CALLBACK(on_unrealize), this);
  probe_source = g_timeout_add(kProbeMs, &HiddenWindow::on_probe, this);
}

HiddenWindow::~HiddenWindow() {
  if (probe_source != 0) g_source_remove(probe_source);
}

void HiddenWindow::on_realize(GtkWidget* widget, gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  self->surface = gtk_native_get_surface(GTK_NATIVE(widget));
  self->clock = gdk_surface_get_frame_clock(self->surface);
  self->mapped_connection.connect(self->surface, "notify::mapped", G_CALLBACK(on_mapped), self);
  self->frame_connection.connect(self->clock, "update", G_CALLBACK(on_frame), self);
  self->x11_visibility.watch(self->surface, [self](bool covered) {
    self->covered = covered;
    self->update();
  });
}

// The surface goes with the window's unrealizing, before this object does.
void HiddenWindow::on_unrealize(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  self->x11_visibility.stop();
  self->frame_connection.disconnect();
  self->mapped_connection.disconnect();
  self->surface = nullptr;
  self->clock = nullptr;
}

void HiddenWindow::on_mapped(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  self->surface_unmapped = !gdk_surface_get_mapped(self->surface);
  self->update();
}

void HiddenWindow::on_frame(GdkFrameClock*, gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  self->probes_without_frame = 0;
  if (!self->stalled) return;
  self->stalled = false;
  self->update();
}

gboolean HiddenWindow::on_probe(gpointer data) noexcept {
  auto* self = static_cast<HiddenWindow*>(data);
  // A surface not shown at all has no frames to give.
  if (self->clock == nullptr || self->surface_unmapped) return G_SOURCE_CONTINUE;
  if (++self->probes_without_frame > kUnansweredProbes && !self->stalled) {
    self->stalled = true;
    self->update();
  }
  // Only the update phase: it costs a frame cycle that paints nothing, and
  // is answered at once unless the compositor holds the frame. (Asked for
  // painting too, GTK on Wayland may commit a frame sway has no damage to
  // show for, and so never answers while the window is shown.)
  gdk_frame_clock_request_phase(self->clock, GDK_FRAME_CLOCK_PHASE_UPDATE);
  return G_SOURCE_CONTINUE;
}

void HiddenWindow::update() {
  const bool hidden = surface_unmapped || covered || stalled;
  if (hidden == page_taken_out) return;
  page_taken_out = hidden;
  // Unmapped, the page keeps its size and place; WebKit sees it hidden.
  gtk_widget_set_child_visible(page, !hidden);
  if (!hidden && gtk_root_get_focus(GTK_ROOT(window)) == nullptr) gtk_widget_grab_focus(page);
}

}  // namespace glowbeat
