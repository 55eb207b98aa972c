#pragma once
// The print operation of a WebKitGTK web view's document. Main thread only, except
// has_printer.

#include <cstddef>
#include <gtk/gtk.h>
#include <memory>
#include <string>

#include "print/backend.hpp"
#include "print/settings.hpp"

namespace quillora::print::gtk {

inline constexpr const char* kNotOnMainThread = "Printing has to start on the main thread.";
inline constexpr const char* kWindowClosed = "The window to print from is closed.";

class WebViewPrinting final : public PrintBackend {
 public:
  // Looks the printer up among the print server's destinations.
  bool has_printer(const std::string& name) override;
  std::optional<std::string> start(void* native_view, const PrintJob& job, const PrintTarget& target,
                                   bool printer_known, std::shared_ptr<Reply> reply) override;
};

// Gives GTK's print settings and page setup the computed settings.
void apply(const PrintSettings& settings, GtkPrintSettings* print_settings, GtkPageSetup* page_setup);

// How many (delegate, operation) pairs the main thread keeps alive.
std::size_t running_count();

// The name under which the delegate class is registered.
const std::string& delegate_class_name();

}  // namespace quillora::print::gtk
