#include "print/cups_default.hpp"

#include <memory>

#include "print/cups.hpp"
#include "print/cups_session.hpp"
#include "shell/text.hpp"

namespace quillora::print::cups {
namespace {

struct FreeDest {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

}  // namespace

Result<std::optional<std::string>> default_destination(http_t* http) {
  // 1. libcups's own choice, looked up on this connection, within its time limits.
  std::unique_ptr<cups_dest_t, FreeDest> dest(cupsGetNamedDest(http, nullptr, nullptr));
  if (dest && dest->name) return std::optional<std::string>(dest->name);

  // 2. Without a default libcups reports "not found" also for a server that stopped answering:
  //    only the connection tells the two apart.
  if (httpError(http) != 0) return fail(kServerDown);
  const ipp_status_t status = cupsLastError();
  if (status <= IPP_STATUS_OK_CONFLICTING || status == IPP_STATUS_ERROR_NOT_FOUND) {
    return std::optional<std::string>();
  }
  if (session::server_silent(status)) return fail(kServerDown);
  return fail(shell::format_sentence(kServerRefused, shell::lossy_utf8(cupsLastErrorString())));
}

}  // namespace quillora::print::cups
