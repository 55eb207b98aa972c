#pragma once
// The platform's print operation of a web view's document, as the print commands use it.

#include <memory>
#include <optional>
#include <string>

#include "print/records.hpp"
#include "print/reply.hpp"
#include "print/settings.hpp"

namespace quillora::print {

class PrintBackend {
 public:
  virtual ~PrintBackend() = default;

  // Whether the system has a printer of exactly this name, or the sentence for a print server
  // that couldn't be asked. Blocking: called on a blocking worker thread before the set-up, so
  // the main thread never waits for the print server.
  virtual PrinterLookup has_printer(const std::string& name) = 0;

  // Called on the main thread with the calling web view's native view (null once the view is
  // gone). Sets up and starts printing its document; the operation's success flag is sent
  // through `reply` when it ends. Answers a sentence when nothing started (the reply is then
  // released unsent). `printer` is has_printer's answer for the job's printer.
  virtual std::optional<std::string> start(void* native_view, const PrintJob& job, const PrintTarget& target,
                                           const PrinterLookup& printer, std::shared_ptr<Reply> reply) = 0;
};

}  // namespace quillora::print
