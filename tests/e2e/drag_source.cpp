// Another application that files are dragged from: a 200 x 200 window at a given place whose
// whole area is a drag source of the files' addresses (text/uri-list), as a file manager
// offers them. The end-to-end checks drag from it with the pointer (xdotool).
//
//   quillora_drag_source X Y FILE...
//
// A FILE that is already a file address ("file://server/dir/a.jpg") is offered as it is.
//
// Writes "ready" once the window is on screen, and "ended" after each drag.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> addresses;

void give_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (auto& address : addresses) uris.push_back(address.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc < 4) {
    std::fprintf(stderr, "usage: quillora_drag_source X Y FILE... (with a display)\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("file:")) {
      addresses.emplace_back(argv[i]);
      continue;
    }
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) return 2;
    addresses.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "files to drag");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(give_files), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("ended"); }), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     say("ready");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
