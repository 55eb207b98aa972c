// The baseline of the start-up benchmark: a bare WebKitGTK program that shows the application's
// own page (the same web files) from a custom scheme in a window of the same size, and answers
// the page's greeting over a second scheme, so that it ends showing what the application shows.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "folder_files.hpp"

namespace {

const quillora::testing::FolderFiles files({QUILLORA_WEB_DIR}, quillora::testing::kTestPolicy);

void finish(WebKitURISchemeRequest* request, int status, const char* type, const void* data, std::size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "quillora://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto served = files.serve(webkit_uri_scheme_request_get_path(request));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish(request, 200, served->mime_type.c_str(), served->body.data(), served->body.size());
}

// The page's greeting is answered; everything else (its request for a session) is refused.
void answer(WebKitURISchemeRequest* request, gpointer) {
  static constexpr char kGreeting[] = "\"Hello, Quillora! Quillora is wired up.\"";
  static constexpr char kRefused[] = "\"refused\"";
  if (std::strcmp(webkit_uri_scheme_request_get_path(request), "/greet") == 0) {
    finish(request, 200, "application/json", kGreeting, sizeof kGreeting - 1);
  } else {
    finish(request, 400, "application/json", kRefused, sizeof kRefused - 1);
  }
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "quillora", serve, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", answer, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"quillora", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillora://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
