// Printing a document as one IPP Print-Job request: the document travels with the request and
// the answer is the server's own (a job id, or its refusal), so nothing is taken as printed
// that the server didn't take.
#include <algorithm>
#include <climits>
#include <cmath>

#include "print/cups.hpp"
#include "print/cups_default.hpp"
#include "print/cups_session.hpp"
#include "shell/text.hpp"

namespace quillora::print::cups {
namespace {

using session::Answer;

Submitted refused(std::string reason) { return Submitted{Submitted::How::refused, 0, std::move(reason)}; }
Submitted unreachable() { return Submitted{}; }

// The paper's standard name ("iso_a4_210x297mm"); none for a size without one.
const char* media_of(const Submission& submission) {
  if (submission.paper_width <= 0 || submission.paper_height <= 0) return nullptr;
  // Hundredths of a millimetre, the short side first.
  auto hundredths = [](double points) { return static_cast<int>(std::lround(points * 2540.0 / 72.0)); };
  const int a = hundredths(submission.paper_width), b = hundredths(submission.paper_height);
  const pwg_media_t* media = pwgMediaForSize(std::min(a, b), std::max(a, b));
  return media ? media->pwg : nullptr;
}

ipp_t* print_job_request(const std::string& uri, const Submission& submission) {
  ipp_t* request = session::new_request(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, submission.title.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  // IPP integers are signed: a count beyond them is sent as the largest, which the server
  // refuses like any count over its limit.
  const int copies = static_cast<int>(std::min<std::uint32_t>(submission.copies, INT_MAX));
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", copies);
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "multiple-document-handling", nullptr,
               submission.collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies");
  // The document's pages have the paper's size already; this tells a printer with several
  // trays which paper to take.
  if (const char* media = media_of(submission)) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, media);
  }
  return request;
}

}  // namespace

Submitted submit(const Submission& submission, double io_timeout) {
  if (submission.printer && !is_queue_name(*submission.printer)) return refused("no such printer");
  auto http = session::connect(io_timeout);
  if (!http) return unreachable();

  std::string printer;
  if (submission.printer) {
    printer = *submission.printer;
  } else {
    auto found = default_destination(http.get());
    if (!found) return found.error() == kServerDown ? unreachable() : refused(found.error());
    if (!*found) return refused("no default printer");
    printer = std::move(**found);
  }

  const auto uri = session::printer_uri(printer);
  // The request goes to the printer's own resource, where the server's policy for it applies.
  const auto resource = uri.substr(uri.find("/printers/"));
  session::Ipp response(cupsDoFileRequest(http.get(), print_job_request(uri, submission), resource.c_str(),
                                          submission.document.c_str()));
  const ipp_status_t status = response ? ippGetStatusCode(response.get()) : cupsLastError();
  if (!response && session::server_silent(status)) return unreachable();
  if (!response || status > IPP_STATUS_OK_CONFLICTING) return refused(shell::lossy_utf8(cupsLastErrorString()));
  Submitted accepted{Submitted::How::accepted, 0, {}};
  if (auto* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER)) {
    accepted.job_id = static_cast<std::uint32_t>(std::max(0, ippGetInteger(id, 0)));
  }
  return accepted;
}

}  // namespace quillora::print::cups
