#include "shell/gtk/pages.hpp"

#include <libsoup/soup.h>

#include "shell/gtk/address.hpp"

namespace quillora::shell::gtk {
namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& sentence) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, sentence.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& files = *static_cast<std::shared_ptr<const WebFiles>*>(data);
  if (!files) {
    fail_request(request, kNoWebFiles);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = files->serve(path ? path : "");
  if (!served) {
    fail_request(request, served.error());
    return;
  }
  auto* file = new ServedFile(std::move(*served));
  GBytes* bytes = g_bytes_new_with_free_func(file->body.data(), file->body.size(),
                                             [](gpointer held) { delete static_cast<ServedFile*>(held); }, file);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->mime_type.c_str());
  if (file->content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::shared_ptr<const WebFiles> files) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, new std::shared_ptr<const WebFiles>(std::move(files)),
                                         [](gpointer data) { delete static_cast<std::shared_ptr<const WebFiles>*>(data); });
}

}  // namespace quillora::shell::gtk
