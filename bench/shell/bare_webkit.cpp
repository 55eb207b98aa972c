// The baseline of the start-up benchmark: a bare WebKitGTK program that shows the same page
// from a custom scheme in a window of the same size, and writes "loaded" when it has loaded.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "folder_files.hpp"

namespace {

const quillora::testing::FolderFiles files({QUILLORA_PAGE_DIR, QUILLORA_WEB_DIR}, quillora::testing::kTestPolicy);

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto served = files.serve(webkit_uri_scheme_request_get_path(request));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(served->body.size()), served->mime_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool told = false;
  if (event != WEBKIT_LOAD_FINISHED || told) return;
  told = true;
  std::printf("loaded\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "quillora", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillora://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
