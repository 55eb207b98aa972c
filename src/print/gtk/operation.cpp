#include "print/gtk/operation.hpp"

#include <algorithm>
#include <vector>
#include <webkit2/webkit2.h>

#include "platform/delegate_class.hpp"
#include "print/cups.hpp"
#include "shell/main_thread.hpp"

namespace quillora::print::gtk {
namespace {

namespace objc = platform::objc;

// What the print operation calls when it has ended: the operation, its success, and an
// untyped context (always null).
constexpr objc::Selector<void(WebKitPrintOperation*, bool, void*)> kDidRun{"printOperationDidRun:success:contextInfo:"};

// The delegate's state: its reference to the reply slot, and whether the operation reported
// a failure (GTK reports a failure first and the end after it).
struct DelegateState {
  std::shared_ptr<Reply> reply;
  bool failed = false;
};

void did_run(objc::Object* self, WebKitPrintOperation*, bool success, void*);

platform::DelegateClass<DelegateState>& delegate_class() {
  static platform::DelegateClass<DelegateState> cls(
      "quillora_lib::print::macos", "Delegate",
      {platform::protocol_member("NSObject"), platform::method_member(kDidRun, &did_run)});
  return cls;
}

void did_run(objc::Object* self, WebKitPrintOperation*, bool success, void*) {
  delegate_class().state(self).reply->send(success);
}

// The operation's signals, forwarded to its delegate.
void on_failed(WebKitPrintOperation*, GError*, gpointer self) {
  delegate_class().state(static_cast<objc::Object*>(self)).failed = true;
}
void on_finished(WebKitPrintOperation* operation, gpointer self) {
  auto* delegate = static_cast<objc::Object*>(self);
  objc::send(delegate, kDidRun, operation, !delegate_class().state(delegate).failed, nullptr);
}

// One running print: its delegate and its operation, both kept alive until a later print
// finds the delegate answered.
class Running {
 public:
  Running(objc::Ref delegate, WebKitPrintOperation* operation)
      : delegate_(std::move(delegate)), operation_(WEBKIT_PRINT_OPERATION(g_object_ref(operation))) {
    g_signal_connect(operation_, "failed", G_CALLBACK(on_failed), delegate_.get());
    g_signal_connect(operation_, "finished", G_CALLBACK(on_finished), delegate_.get());
  }
  Running(Running&& other) noexcept
      : delegate_(std::move(other.delegate_)), operation_(std::exchange(other.operation_, nullptr)) {}
  Running& operator=(Running&& other) noexcept {
    if (this != &other) {
      release();
      delegate_ = std::move(other.delegate_);
      operation_ = std::exchange(other.operation_, nullptr);
    }
    return *this;
  }
  ~Running() { release(); }

  bool answered() const { return !delegate_class().state(delegate_.get()).reply->pending(); }

 private:
  void release() {
    if (operation_) {
      g_signal_handlers_disconnect_by_data(operation_, delegate_.get());
      g_object_unref(operation_);
      operation_ = nullptr;
    }
    delegate_.reset();
  }
  objc::Ref delegate_;
  WebKitPrintOperation* operation_ = nullptr;
};

// The running prints of the main thread, released when the main thread ends.
std::vector<Running>& running() {
  thread_local std::vector<Running> list;
  return list;
}

template <class T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

// GTK's own printer that writes into a file, under its translated name.
const char* print_to_file_printer() { return g_dgettext("gtk30", "Print to File"); }

}  // namespace

bool WebViewPrinting::has_printer(const std::string& name) { return cups::has_destination(name); }

void apply(const PrintSettings& settings, GtkPrintSettings* print_settings, GtkPageSetup* page_setup) {
  const auto orientation =
      settings.orientation == Orientation::landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
  gtk_page_setup_set_orientation(page_setup, orientation);
  gtk_print_settings_set_orientation(print_settings, orientation);

  // GTK turns the paper itself for landscape, so it takes A4 upright: 210 × 297 mm, which is
  // the settings' paper in points.
  GtkPaperSize* paper = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(page_setup, paper);
  gtk_print_settings_set_paper_size(print_settings, paper);
  gtk_paper_size_free(paper);

  gtk_page_setup_set_top_margin(page_setup, settings.top, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(page_setup, settings.right, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(page_setup, settings.bottom, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(page_setup, settings.left, GTK_UNIT_POINTS);

  gtk_print_settings_set_n_copies(print_settings, static_cast<gint>(std::min<std::uint32_t>(settings.copies, G_MAXINT)));
  gtk_print_settings_set_collate(print_settings, settings.collate);

  if (settings.printer) gtk_print_settings_set_printer(print_settings, settings.printer->c_str());

  if (settings.save_path) {
    gtk_print_settings_set_printer(print_settings, print_to_file_printer());
    gchar* uri = g_filename_to_uri(settings.save_path->c_str(), nullptr, nullptr);
    if (uri) gtk_print_settings_set(print_settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    gtk_print_settings_set(print_settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  }

  // The title that print servers show for the job: GTK's print server back end passes
  // settings named "cups-…" on as the job's attributes.
  gtk_print_settings_set(print_settings, "cups-job-name", settings.title.c_str());
}

std::optional<std::string> WebViewPrinting::start(void* native_view, const PrintJob& job, const PrintTarget& target,
                                                  bool printer_known, std::shared_ptr<Reply> reply) {
  if (!shell::is_main_thread()) return std::string(kNotOnMainThread);
  auto* view = native_view ? WEBKIT_WEB_VIEW(native_view) : nullptr;
  GtkWidget* window = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (!window || !gtk_widget_is_toplevel(window)) return std::string(kWindowClosed);

  // Everything is computed before GTK's objects are made, so a refusal leaves nothing behind.
  auto settings = settings_for(job, target, printer_known);
  if (!settings) return settings.error();

  // The application keeps no print settings of its own: each print starts from GTK's
  // defaults, so a job without a printer prints on the system's default one.
  Owned<GtkPrintSettings> print_settings(gtk_print_settings_new());
  Owned<GtkPageSetup> page_setup(gtk_page_setup_new());
  apply(*settings, print_settings.get(), page_setup.get());

  Owned<WebKitPrintOperation> operation(webkit_print_operation_new(view));
  webkit_print_operation_set_print_settings(operation.get(), print_settings.get());
  webkit_print_operation_set_page_setup(operation.get(), page_setup.get());

  // Answered prints leave the list now, in one update with the new one's arrival.
  auto& list = running();
  std::erase_if(list, [](const Running& r) { return r.answered(); });
  auto state = std::make_unique<DelegateState>();
  state->reply = std::move(reply);
  auto delegate = delegate_class().make(std::move(state));
  list.emplace_back(delegate, operation.get());

  // WebKit shows no progress panel, and lays the document out for the page itself.
  if (settings->show_dialog) {
    // Runs the dialog in a nested main loop (other prints may start meanwhile); a cancelled
    // dialog prints nothing and reports no end of its own, so the delegate is told here.
    const auto response = webkit_print_operation_run_dialog(operation.get(), GTK_WINDOW(window));
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
      objc::send(delegate.get(), kDidRun, operation.get(), false, nullptr);
    }
  } else {
    webkit_print_operation_print(operation.get());
  }
  return std::nullopt;
}

std::size_t running_count() { return running().size(); }

const std::string& delegate_class_name() { return delegate_class().name(); }

}  // namespace quillora::print::gtk
