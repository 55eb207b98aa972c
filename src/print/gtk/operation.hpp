#pragma once
// The print operation of a WebKitGTK web view's document. Main thread only, except
// has_printer.
//
// Into a file, WebKit writes the PDF itself. To a printer, the document is rendered into a
// private PDF the same way and handed to the print server as one job, so that the print looks
// like the saved file in either orientation and the answer is the server's own: true once the
// server has the whole job and lets it print, false when it refused it, and a sentence when it
// didn't answer in time (its job cancelled then).

#include <chrono>
#include <cstddef>
#include <gtk/gtk.h>
#include <memory>
#include <string>

#include "print/backend.hpp"
#include "print/cups.hpp"
#include "print/run.hpp"
#include "print/settings.hpp"

namespace quillora::print::gtk {

inline constexpr const char* kNotOnMainThread = "Printing has to start on the main thread.";
inline constexpr const char* kWindowClosed = "The window to print from is closed.";

// How long a print to a printer may take from its start (its dialog's answer, with a dialog):
// past it, the submission gives up and cancels its job, early enough for its answer to come
// before the print's own limit.
inline constexpr std::chrono::seconds kSubmitTime = kPrintLimit - std::chrono::seconds(15);

class WebViewPrinting final : public PrintBackend {
 public:
  // `submit_stall`: how long a submission waits while nothing moves; `submit_time`: how long a
  // print to a printer may take at most.
  explicit WebViewPrinting(double submit_stall = cups::kSubmitStall, std::chrono::seconds submit_time = kSubmitTime)
      : submit_stall_(submit_stall), submit_time_(submit_time) {}

  // Looks the printer up among the print server's destinations.
  PrinterLookup has_printer(const std::string& name) override;
  std::optional<std::string> start(void* native_view, const PrintJob& job, const PrintTarget& target,
                                   const PrinterLookup& printer, std::shared_ptr<Reply> reply) override;

 private:
  double submit_stall_;
  std::chrono::seconds submit_time_;
};

// Gives GTK's print settings and page setup the computed settings as the print dialog shows
// them: A4 in the job's orientation. (A render lays the page flat instead.)
void apply(const PrintSettings& settings, GtkPrintSettings* print_settings, GtkPageSetup* page_setup);

// How many (delegate, operation) pairs the main thread keeps alive.
std::size_t running_count();

// The name under which the delegate class is registered.
const std::string& delegate_class_name();

}  // namespace quillora::print::gtk
