/*
 * Shows GTK's print dialog and turns its response into at most one call of the caller's
 * `answered`. The callback is moved to the heap and owned by the response handler's closure
 * through AnswerNothing, so a dialog that is destroyed without a response still answers with
 * nothing. on_response builds a DialogChoice only for OK with a selected printer, then destroys
 * the dialog and answers.
 */
#include "print/gtk/dialog.hpp"

#include <gtk/gtkunixprint.h>
#include <utility>

namespace quillora::print::gtk {
namespace {

using shell::gtk::guarded;
using shell::gtk::Owned;
using shell::gtk::take_ref;

using Answered = std::function<void(std::optional<DialogChoice>)>;

// What the page's print operation lays out itself, so the dialog offers them whatever the
// printer can do. Copies and collation travel to the print server with the job.
constexpr auto kHandledHere = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
    GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_NUMBER_UP |
    GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT);

void answer(Answered& answered, std::optional<DialogChoice> choice) {
  // Emptying the slot before the call makes any later answer, from the deleter or a recovery, do
  // nothing.
  auto once = std::exchange(answered, nullptr);
  if (once) guarded([&] { once(std::move(choice)); });
}

// The dialog went away (with its window, say) without an answer: nothing is printed.
struct AnswerNothing {
  void operator()(Answered* answered) const {
    answer(*answered, std::nullopt);
    delete answered;
  }
};

void on_response(GtkDialog* dialog, gint response, Answered& answered) {
  guarded(
      [&] {
        auto* print_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        std::optional<DialogChoice> choice;
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(print_dialog);
        if (response == GTK_RESPONSE_OK && printer) {
          // The settings getter returns a new reference, which is adopted as it is; the printer
          // and page setup are borrowed from the dialog, so each takes its own reference.
          Owned<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(print_dialog));
          choice = DialogChoice{take_ref(printer), std::move(settings),
                                take_ref(gtk_print_unix_dialog_get_page_setup(print_dialog))};
        }
        // Taken out before the destroy: destroying the dialog frees the handler's closure, whose
        // AnswerNothing then finds the slot empty and sends no empty answer, while `once` outlives
        // the deleted holder.
        auto once = std::exchange(answered, nullptr);
        gtk_widget_destroy(GTK_WIDGET(dialog));
        answer(once, std::move(choice));
      },
      [&] { answer(answered, std::nullopt); });
}

}  // namespace

void ask_print_dialog(GtkWindow* parent, GtkPrintSettings* settings, GtkPageSetup* page_setup,
                      std::function<void(std::optional<DialogChoice>)> answered) {
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, parent);
  auto* print_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_settings(print_dialog, settings);
  gtk_print_unix_dialog_set_page_setup(print_dialog, page_setup);
  gtk_print_unix_dialog_set_embed_page_setup(print_dialog, TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(print_dialog, kHandledHere);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  shell::gtk::connect(dialog, "response",
                      [held = std::unique_ptr<Answered, AnswerNothing>(new Answered(std::move(answered)))](
                          GtkDialog* dialog, gint response) { on_response(dialog, response, *held); });
  gtk_widget_show(dialog);
}

bool is_gtk_printer(GtkPrinter* printer) { return gtk_printer_is_virtual(printer); }

const char* printer_name(GtkPrinter* printer) { return gtk_printer_get_name(printer); }

}  // namespace quillora::print::gtk
