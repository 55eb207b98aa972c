#pragma once
// Printing the calling web view's document: the hand-over to the main thread and the wait for
// the outcome.

#include <chrono>
#include <memory>

#include "print/backend.hpp"
#include "print/records.hpp"
#include "print/reply.hpp"
#include "shell/call.hpp"
#include "shell/runtime.hpp"
#include "shell/task.hpp"

namespace quillora::print {

// How long a print to a printer or into a file may take to report its end.
inline constexpr auto kPrintLimit = std::chrono::seconds(300);

// Sets up the print on the main thread through the web view and waits for its outcome: without
// limit through the print dialog, else at most `limit` from the moment the hand-over was taken.
shell::Task<Outcome> run(std::shared_ptr<shell::WebView> webview, PrintBackend* backend, PrintJob job,
                         PrintTarget target, shell::Duration limit = kPrintLimit);

}  // namespace quillora::print
