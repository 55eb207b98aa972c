/*
 * Answers each page-scheme request from the WebFiles chain: the request's path picks a served
 * file, whose body becomes the response without being copied, because the bytes hold the
 * ServedFile itself until the web view lets them go. Requests without web files, or that the chain
 * refuses, fail with a sentence.
 */
#include "shell/gtk/pages.hpp"

#include "shell/gtk/address.hpp"
#include "shell/gtk/owned.hpp"
#include "shell/gtk/respond.hpp"

namespace quillora::shell::gtk {
namespace {

void serve(WebKitURISchemeRequest* request, const WebFiles* files) {
  if (!files) {
    fail_request(request, kNoWebFiles);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as the empty path.
  auto served = files->serve(path ? path : "");
  if (!served) {
    fail_request(request, served.error());
    return;
  }
  // The file moves to the heap for bytes_keeping to own; its type, body pointer and size are read
  // before the call, since argument order is unspecified and the move could come first.
  auto file = std::make_unique<ServedFile>(std::move(*served));
  const std::string mime_type = file->mime_type;
  std::optional<ResponseHeader> policy;
  if (file->content_security_policy) policy = ResponseHeader{"Content-Security-Policy", *file->content_security_policy};
  const auto* body = file->body.data();
  const auto size = file->body.size();
  respond(request, 200, mime_type, bytes_keeping(std::move(file), body, size), policy);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::shared_ptr<const WebFiles> files) {
  // Answering is serving's last step: a request whose serving throws has not been answered yet.
  auto pages = callback([files = std::move(files)](WebKitURISchemeRequest* request) { serve(request, files.get()); },
                        [](WebKitURISchemeRequest* request) { fail_request(request, kNotServed); });
  webkit_web_context_register_uri_scheme(context, kPageScheme, pages.function, pages.data, pages.destroy);
}

}  // namespace quillora::shell::gtk
