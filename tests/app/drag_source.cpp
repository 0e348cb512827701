// A second program on the test's desktop that a person would drag a file or
// a link from: its left square gives WHAT (argv[1]) as a dragged file, or as
// a dragged link when it is a web address; its right square takes a dropped
// file. What becomes of a drag is printed on standard
// output, one line each: "dropped URI" for a drop on the right square,
// "drag-end" or "drag-cancel REASON" for the left square's drag.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

void say(const char* format, const char* text) {
  std::printf(format, text);
  std::fflush(stdout);
}

GdkContentProvider* on_prepare(GtkDragSource*, double, double, gpointer what) {
  const char* text = static_cast<const char*>(what);
  if (g_str_has_prefix(text, "https://") || g_str_has_prefix(text, "http://")) {
    // As a browser offers a link: an address list and plain text.
    gchar* list = g_strconcat(text, "\r\n", nullptr);
    GBytes* bytes = g_bytes_new_take(list, strlen(list));
    GdkContentProvider* both[] = {gdk_content_provider_new_for_bytes("text/uri-list", bytes),
                                  gdk_content_provider_new_typed(G_TYPE_STRING, text)};
    g_bytes_unref(bytes);
    return gdk_content_provider_new_union(both, 2);
  }
  GFile* file = g_file_new_for_path(text);
  GSList* list = g_slist_append(nullptr, file);
  GdkFileList* files = gdk_file_list_new_from_list(list);
  GdkContentProvider* content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files);
  g_boxed_free(GDK_TYPE_FILE_LIST, files);
  g_slist_free(list);
  g_object_unref(file);
  return content;
}

void on_drag_end(GtkDragSource*, GdkDrag*, gboolean, gpointer) { say("%s\n", "drag-end"); }

gboolean on_drag_cancel(GtkDragSource*, GdkDrag*, GdkDragCancelReason reason, gpointer) {
  const char* why = reason == GDK_DRAG_CANCEL_NO_TARGET        ? "no-target"
                    : reason == GDK_DRAG_CANCEL_USER_CANCELLED ? "user"
                                                               : "error";
  say("drag-cancel %s\n", why);
  return FALSE;
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double, double, gpointer) {
  auto* files = static_cast<GdkFileList*>(g_value_get_boxed(value));
  GSList* list = gdk_file_list_get_files(files);
  for (GSList* item = list; item != nullptr; item = item->next) {
    char* uri = g_file_get_uri(G_FILE(item->data));
    say("dropped %s\n", uri);
    g_free(uri);
  }
  g_slist_free(list);
  return TRUE;
}

GtkWidget* square(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_set_size_request(label, 150, 150);
  return label;
}

void on_activate(GtkApplication* application, gpointer path) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* source = square("source");
  GtkWidget* target = square("target");
  gtk_box_append(GTK_BOX(row), source);
  gtk_box_append(GTK_BOX(row), target);
  gtk_window_set_child(GTK_WINDOW(window), row);

  GtkDragSource* drag = gtk_drag_source_new();
  gtk_drag_source_set_actions(
      drag, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(drag, "prepare", G_CALLBACK(on_prepare), path);
  g_signal_connect(drag, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(drag, "drag-cancel", G_CALLBACK(on_drag_cancel), nullptr);
  gtk_widget_add_controller(source, GTK_EVENT_CONTROLLER(drag));

  GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  g_signal_connect(drop, "drop", G_CALLBACK(on_drop), nullptr);
  gtk_widget_add_controller(target, GTK_EVENT_CONTROLLER(drop));

  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: drag-source FILE|ADDRESS\n", stderr);
    return 2;
  }
  GtkApplication* application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), argv[1]);
  const int status = g_application_run(G_APPLICATION(application), 1, argv);
  g_object_unref(application);
  return status;
}
