#include "app/software_drawing/software_drawing.h"

#include <gdk/x11/gdkx.h>

#include <optional>
#include <string_view>

#include "app/software_drawing/changed_tiles_view.h"
#include "app/software_drawing/display_rendering.h"
#include "app/software_drawing/frame_buffers.h"
#include "app/software_drawing/render_choice.h"
#include "app/software_drawing/x11_upload_pool.h"

namespace glowbeat {
namespace {

std::optional<std::string_view> environment(const char* name) {
  const char* value = g_getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
}

}  // namespace

SoftwareDrawing::SoftwareDrawing(GtkWidget* shown) : shown_(shown) {}

SoftwareDrawing::~SoftwareDrawing() = default;

std::unique_ptr<SoftwareDrawing> SoftwareDrawing::set_up(GdkDisplay* display, WebKitWebView* view) {
  GtkWidget* page = GTK_WIDGET(view);
  std::unique_ptr<SoftwareDrawing> drawing(new SoftwareDrawing(page));
  if (display_rendering(display) == Rendering::accelerated) return drawing;

  // On a CPU rasterizer both the page and the window draw in plain software:
  // GL there costs several cores for the same picture, and composited layers
  // cost the page's processes several cores for what plain painting does on
  // a fraction of one.
  draw_windows_with_cairo(display);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  const DrawingPath path{.x11 = display != nullptr && GDK_IS_X11_DISPLAY(display),
                         .gtk_major = static_cast<int>(gtk_get_major_version()),
                         .gtk_minor = static_cast<int>(gtk_get_minor_version()),
                         .renderer = environment("GSK_RENDERER"),
                         .tiles = environment("GLOWBEAT_CHANGED_TILES")};
  const SoftwareWork work = software_work(path);
  if (work.changed_tiles) drawing->shown_ = changed_tiles_view_new(page);
  drawing->frame_buffers = std::make_unique<KeptFrameBuffers>(drawing->shown_);
  if (work.upload_pool) drawing->upload_pool = std::make_unique<X11UploadPool>(drawing->shown_);
  return drawing;
}

}  // namespace glowbeat
