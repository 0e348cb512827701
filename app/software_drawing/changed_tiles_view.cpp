/*
 * Implements a GTK widget that shows one child as a grid of cached tile nodes. On each snapshot
 * the child's render node is drawn with Cairo into the ChangedTiles picture and compared; a tile
 * that changed or has no node gets a new one, and the others are appended as the very same objects
 * as last time. ViewState holds the child, the tiles and the nodes from instance init until
 * finalize. When the drawing fails, the child's node is passed on as it is.
 */
#include "app/software_drawing/changed_tiles_view.h"

#include <memory>
#include <vector>

#include "app/software_drawing/changed_tiles.h"

namespace glowbeat {
namespace {

// Bars move in columns and rise and fall in rows: tiles of 64 pixels keep
// a frame's changed area near what moved, in a few hundred nodes at most.
constexpr int kTileSide = 64;

struct RenderNodeUnref {
  void operator()(GskRenderNode* node) const noexcept { gsk_render_node_unref(node); }
};
using RenderNodePtr = std::unique_ptr<GskRenderNode, RenderNodeUnref>;

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};

struct ViewState {
  GtkWidget* child = nullptr;  // ours, unparented on dispose
  ChangedTiles tiles{kTileSide};
  // A drawing of each tile as it last changed.
  std::vector<RenderNodePtr> shown;
  // The scale the nodes in `shown` were made for; 0 until a first frame is drawn.
  int scale = 0;

  // Both go together: each node can keep its tile's pixels alive, so dropping the tiles alone
  // would not free them.
  void forget() {
    tiles.forget();
    shown.clear();
  }
};

// Draws `frame` into the tiles' next picture; false when Cairo could not.
bool draw_into_picture(ChangedTiles& tiles, GskRenderNode* frame, int width, int height, int scale) {
  // The picture is in device pixels: a widget of 800 x 600 at scale 2 needs 1600 x 1200, with a
  // stride of 6400 bytes.
  auto picture = tiles.next_picture(width * scale, height * scale);
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create_for_data(
      picture.data(), CAIRO_FORMAT_ARGB32, width * scale, height * scale, tiles.stride()));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_set_device_scale(surface.get(), scale, scale);
  cairo_t* cr = cairo_create(surface.get());
  // The buffer may still hold the previous frame, and translucent parts would blend with it, so it
  // is cleared to transparent first.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  gsk_render_node_draw(frame, cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // Finishes any pending drawing, so that the comparison reads the complete pixels from memory.
  cairo_surface_flush(surface.get());
  return drawn;
}

// Keeps a tile's pixels for as long as the Cairo picture made of them.
const cairo_user_data_key_t kTileKey{};

void let_go_of_tile(void* tile) { delete static_cast<std::shared_ptr<const TilePixels>*>(tile); }

// A drawing of `tile`, placed where it shows.
RenderNodePtr node_of(const std::shared_ptr<const TilePixels>& tile, int scale) {
  // Cairo takes a mutable pointer, but this surface only serves as a source, so the shared pixels
  // stay unwritten.
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> image(
      cairo_image_surface_create_for_data(const_cast<unsigned char*>(tile->pixels.data()),
                                          CAIRO_FORMAT_ARGB32, tile->width, tile->height, tile->width * 4));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  // The node's recorded drawing can outlive this function and the tile's slot, so the surface owns
  // a reference to the pixels. Cairo calls let_go_of_tile when the surface dies; if attaching
  // fails it has not taken the pointer, which is then deleted here.
  auto* kept = new std::shared_ptr<const TilePixels>(tile);
  if (cairo_surface_set_user_data(image.get(), &kTileKey, kept, let_go_of_tile) != CAIRO_STATUS_SUCCESS) {
    delete kept;
    return nullptr;
  }
  cairo_surface_set_device_scale(image.get(), scale, scale);

  const float s = static_cast<float>(scale);
  // Back from device pixels to widget units: at scale 2, a tile at x 64 and 64 wide lies at 32 and
  // is 32 wide.
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(static_cast<float>(tile->x) / s, static_cast<float>(tile->y) / s,
                         static_cast<float>(tile->width) / s, static_cast<float>(tile->height) / s);
  RenderNodePtr node(gsk_cairo_node_new(&bounds));
  cairo_t* cr = gsk_cairo_node_get_draw_context(node.get());
  cairo_set_source_surface(cr, image.get(), bounds.origin.x, bounds.origin.y);
  cairo_paint(cr);
  cairo_destroy(cr);
  return node;
}

}  // namespace
}  // namespace glowbeat

extern "C" {
struct GlowbeatChangedTilesView {
  GtkWidget parent;
  // A pointer, since GObject allocates the instance without running C++ constructors.
  glowbeat::ViewState* state;
};
struct GlowbeatChangedTilesViewClass {
  GtkWidgetClass parent;
};
// Also provides the parent class pointer that the handlers below chain up through.
G_DEFINE_FINAL_TYPE(GlowbeatChangedTilesView, glowbeat_changed_tiles_view, GTK_TYPE_WIDGET)
}

namespace glowbeat {
namespace {

ViewState& state_of(GtkWidget* widget) { return *reinterpret_cast<GlowbeatChangedTilesView*>(widget)->state; }

void view_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  ViewState& view = state_of(widget);
  if (view.child == nullptr) return;
  // The child goes into a snapshot of its own, which yields its node without adding it to the
  // window's.
  GtkSnapshot* inner = gtk_snapshot_new();
  gtk_widget_snapshot_child(widget, view.child, inner);
  RenderNodePtr frame(gtk_snapshot_free_to_node(inner));
  // A child that drew nothing gives no node; the tiles stay as they were.
  if (!frame) return;

  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (width <= 0 || height <= 0 || !draw_into_picture(view.tiles, frame.get(), width, height, scale)) {
    view.forget();
    gtk_snapshot_append_node(snapshot, frame.get());
    return;
  }
  // Nodes have the scale built in, while the comparison sees only pixels: 200 units at scale 1 and
  // 100 at scale 2 both make 200 pixels, and unchanged tiles would keep misplaced nodes.
  if (scale != view.scale) view.shown.clear();
  view.scale = scale;

  frame.reset();  // see the header: kept, it would cost a copy of the backing store

  const std::vector<bool>& changed = view.tiles.compare();
  // Nodes left from another grid size are replaced below, as compare then flags every tile.
  view.shown.resize(changed.size());
  for (int row = 0; row < view.tiles.rows(); ++row) {
    for (int column = 0; column < view.tiles.columns(); ++column) {
      const auto index = static_cast<std::size_t>(row * view.tiles.columns() + column);
      RenderNodePtr& shown = view.shown[index];
      // A node may be missing though its tile is unchanged, after a change of scale or when
      // node_of failed on an earlier frame.
      if (changed[index] || !shown) shown = node_of(view.tiles.tile(index), scale);
      if (shown) gtk_snapshot_append_node(snapshot, shown.get());
    }
  }
}

void view_measure(GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum, int* natural,
                  int* minimum_baseline, int* natural_baseline) {
  ViewState& view = state_of(widget);
  if (view.child == nullptr) return;
  gtk_widget_measure(view.child, orientation, for_size, minimum, natural, minimum_baseline, natural_baseline);
}

void view_size_allocate(GtkWidget* widget, int width, int height, int baseline) {
  ViewState& view = state_of(widget);
  if (view.child != nullptr) gtk_widget_allocate(view.child, width, height, baseline, nullptr);
}

// Frees the pictures while the widget is off screen; the next snapshot after realizing again
// rebuilds every tile.
void view_unrealize(GtkWidget* widget) {
  state_of(widget).forget();
  GTK_WIDGET_CLASS(glowbeat_changed_tiles_view_parent_class)->unrealize(widget);
}

// Dispose may run more than once, hence the cleared child pointer. The state itself stays until
// finalize, because other handlers can still read it.
void view_dispose(GObject* object) {
  ViewState& view = state_of(GTK_WIDGET(object));
  view.forget();
  if (view.child != nullptr) gtk_widget_unparent(view.child);
  view.child = nullptr;
  G_OBJECT_CLASS(glowbeat_changed_tiles_view_parent_class)->dispose(object);
}

void view_finalize(GObject* object) {
  delete reinterpret_cast<GlowbeatChangedTilesView*>(object)->state;
  G_OBJECT_CLASS(glowbeat_changed_tiles_view_parent_class)->finalize(object);
}

}  // namespace

GtkWidget* changed_tiles_view_new(GtkWidget* child) {
  auto* view =
      static_cast<GlowbeatChangedTilesView*>(g_object_new(glowbeat_changed_tiles_view_get_type(), nullptr));
  view->state->child = child;
  // Takes over the child's floating reference; the child must not have a parent yet.
  gtk_widget_set_parent(child, GTK_WIDGET(view));
  return GTK_WIDGET(view);
}

}  // namespace glowbeat

extern "C" {
static void glowbeat_changed_tiles_view_class_init(GlowbeatChangedTilesViewClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->snapshot = glowbeat::view_snapshot;
  widget->measure = glowbeat::view_measure;
  widget->size_allocate = glowbeat::view_size_allocate;
  widget->unrealize = glowbeat::view_unrealize;
  G_OBJECT_CLASS(klass)->dispose = glowbeat::view_dispose;
  G_OBJECT_CLASS(klass)->finalize = glowbeat::view_finalize;
}

// Runs inside g_object_new, so the state exists before any handler asks for it.
static void glowbeat_changed_tiles_view_init(GlowbeatChangedTilesView* view) {
  view->state = new glowbeat::ViewState();
}
}
