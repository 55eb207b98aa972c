#pragma once
// The print dialog: the user picks the printer and changes copies, orientation and the other
// settings that the print honours. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "shell/gtk/owned.hpp"

typedef struct _GtkPrinter GtkPrinter;

namespace quillora::print::gtk {

// What the user chose.
struct DialogChoice {
  shell::gtk::Owned<GtkPrinter> printer;
  shell::gtk::Owned<GtkPrintSettings> settings;
  shell::gtk::Owned<GtkPageSetup> page_setup;
};

// Shows the print dialog, modal on `parent`, with the settings and page setup preset, and
// returns at once. `answered` is called once, on the main thread, with the user's choice, or
// with nothing when the dialog closed without printing.
void ask_print_dialog(GtkWindow* parent, GtkPrintSettings* settings, GtkPageSetup* page_setup,
                      std::function<void(std::optional<DialogChoice>)> answered);

// Whether the printer is one of GTK's own (a file, a command) rather than a print server's queue.
bool is_gtk_printer(GtkPrinter* printer);

// The printer's name, as the print server knows it for a server's queue.
const char* printer_name(GtkPrinter* printer);

}  // namespace quillora::print::gtk
