#pragma once
// One conversation with the CUPS server that the environment names (CUPS_SERVER, else the
// client configuration's server): the connection, requests and their answers. Blocking: used
// on blocking worker threads only.

#include <cups/cups.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillora::print::cups::session {

struct CloseHttp {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, CloseHttp>;

struct DeleteIpp {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, DeleteIpp>;

// Opens a connection to the server, with this thread's client settings made afresh (server,
// user, no password prompt); null when it can't be reached within `connect_ms`.
http_t* open(int connect_ms);

// Connects to the server; null when it can't be reached. Connecting, and every later wait for
// the server to read or answer, gives up after `io_timeout` seconds.
Http connect(double io_timeout);

enum class Answer { ok, not_found, failed };

struct Response {
  Answer answer = Answer::failed;
  Ipp ipp;
  std::string error;  // the sentence when failed
};

// Sends the request (taking it over) and reads the answer.
Response ask(http_t* http, ipp_t* request);

// Whether the last request's failure came from a server that didn't answer at all (not
// reachable, or silent past the time-out), rather than one that answered with a refusal.
bool server_silent(ipp_status_t status);

// A request of the operation in the name of this process's user.
ipp_t* new_request(ipp_op_t op);

// A request of the operation on one job of the printer (its URI).
ipp_t* job_request(ipp_op_t op, const std::string& printer_uri, std::uint32_t job_id);

// The URI of the printer or class of that name; the name is percent-encoded in it.
std::string printer_uri(const std::string& name);

// The destination name that a printer or class URI ends with, decoded; empty when none.
std::string name_in_uri(const char* uri);

// The texts of an attribute, and the first one as UTF-8 (empty when there is none).
std::vector<std::string> texts(ipp_attribute_t* attr);
std::string text(ipp_attribute_t* attr);

}  // namespace quillora::print::cups::session
