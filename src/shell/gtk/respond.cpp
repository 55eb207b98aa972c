/*
 * Finishes the shell's scheme requests: a response built over owned bytes with status, type and an
 * optional header, or an error that makes the page's load or fetch fail.
 */
#include "shell/gtk/respond.hpp"

#include <libsoup/soup.h>

namespace quillora::shell::gtk {

void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, OwnedBytes body,
             const std::optional<ResponseHeader>& header) {
  // The length comes from the bytes themselves, so the response's declared size always matches its
  // body.
  const auto length = static_cast<gint64>(g_bytes_get_size(body.get()));
  Owned<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  Owned<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  if (header) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, header->name.c_str(), header->value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  // The response and stream wrappers give up this function's references once the request is
  // finished.
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void fail_request(WebKitURISchemeRequest* request, const std::string& sentence) {
  // Every failure carries the not-found code, whatever the sentence says.
  OwnedError error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, sentence.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace quillora::shell::gtk
