#include "print/cups_session.hpp"

#include <algorithm>

#include "print/cups.hpp"
#include "shell/text.hpp"

namespace quillora::print::cups::session {

http_t* open(int connect_ms) {
  // libcups keeps its server, user and password callback per thread, so all three are set
  // afresh on the calling worker thread.
  cupsSetServer(nullptr);  // the next cupsServer() reads CUPS_SERVER again
  cupsSetUser(nullptr);    // the next cupsUser() reads CUPS_USER again
  // No password is ever asked for: a server that wants one refuses the request.
  cupsSetPasswordCB2(
      [](const char*, http_t*, const char*, const char*, void*) noexcept -> const char* { return nullptr; }, nullptr);
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, std::max(1, connect_ms),
                      nullptr);
}

Http connect(double io_timeout) {
  http_t* http = open(static_cast<int>(io_timeout * 1000));
  if (!http) return nullptr;
  // Answering 0 gives up at the first time-out instead of waiting on.
  httpSetTimeout(http, io_timeout, [](http_t*, void*) noexcept { return 0; }, nullptr);
  return Http(http);
}

bool server_silent(ipp_status_t status) {
  // Refusals are the client errors (forbidden, not authorised, a bad request) and libcups's
  // own authentication outcomes; the rest is a server error, or libcups's report of a server
  // it couldn't reach or that stopped answering.
  const bool refused = (status >= IPP_STATUS_ERROR_BAD_REQUEST && status < IPP_STATUS_ERROR_INTERNAL) ||
                       status >= IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
  return !refused;
}

Response ask(http_t* http, ipp_t* request) {
  Response out;
  out.ipp.reset(cupsDoRequest(http, request, "/"));
  const ipp_status_t status = cupsLastError();
  if (out.ipp && status <= IPP_STATUS_OK_CONFLICTING) {
    out.answer = Answer::ok;
  } else if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    out.answer = Answer::not_found;
  } else if (server_silent(status)) {
    out.error = kServerDown;
  } else {
    out.error = shell::format_sentence(kServerRefused, shell::lossy_utf8(cupsLastErrorString()));
  }
  return out;
}

ipp_t* new_request(ipp_op_t op) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

ipp_t* job_request(ipp_op_t op, const std::string& printer_uri, std::uint32_t job_id) {
  ipp_t* request = new_request(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri.c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(job_id));
  return request;
}

std::string printer_uri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  return uri;
}

std::string name_in_uri(const char* uri) {
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (!uri || httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                              &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    return {};
  }
  // "/printers/NAME" or "/classes/NAME".
  const std::string_view path = resource;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(path.substr(slash + 1));
}

std::vector<std::string> texts(ipp_attribute_t* attr) {
  std::vector<std::string> out;
  for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
    if (const char* s = ippGetString(attr, i, nullptr)) out.emplace_back(s);
  }
  return out;
}

std::string text(ipp_attribute_t* attr) {
  const char* s = ippGetString(attr, 0, nullptr);
  return s ? shell::lossy_utf8(s) : std::string();
}

}  // namespace quillora::print::cups::session
