#include "print/gtk/operation.hpp"

#include <algorithm>
#include <vector>
#include <webkit2/webkit2.h>

#include "platform/delegate_class.hpp"
#include "print/gtk/dialog.hpp"
#include "print/gtk/render.hpp"
#include "print/scratch_pdf.hpp"
#include "shell/gtk/owned.hpp"
#include "shell/main_thread.hpp"
#include "shell/runtime.hpp"

namespace quillora::print::gtk {
namespace {

namespace objc = platform::objc;
using shell::gtk::guarded;
using shell::gtk::Owned;
using shell::gtk::take_ref;
// A paper size that is freed when its owner goes.
using Paper = shell::gtk::Held<GtkPaperSize, gtk_paper_size_free>;

class Operation;

// What a print operation calls when it has ended: the operation, its success, and an untyped
// context (always null).
constexpr objc::Selector<void(Operation*, bool, void*)> kDidRun{"printOperationDidRun:success:contextInfo:"};

// The delegate's state: its reference to the reply slot, and the sentence of a print that
// ended without a result to report (the print server couldn't be asked or didn't answer in
// time, the file couldn't be written): then the success flag is not the answer.
struct DelegateState {
  std::shared_ptr<Reply> reply;
  std::optional<std::string> sentence;
};

void did_run(objc::Object* self, Operation*, bool success, void*);

platform::DelegateClass<DelegateState>& delegate_class() {
  static platform::DelegateClass<DelegateState> cls(
      "quillora_lib::print::macos", "Delegate",
      {platform::protocol_member("NSObject"), platform::method_member(kDidRun, &did_run)});
  return cls;
}

void did_run(objc::Object* self, Operation*, bool success, void*) {
  auto& state = delegate_class().state(self);
  if (state.sentence) {
    state.reply->send(fail(*state.sentence));
  } else {
    state.reply->send(success);
  }
}

// GTK's own printer that writes into a file, under its translated name.
const char* print_to_file_printer() { return g_dgettext("gtk30", "Print to File"); }

// Points the render settings at a PDF file instead of a printer.
void render_into(GtkPrintSettings* settings, const std::string& path) {
  gtk_print_settings_set_printer(settings, print_to_file_printer());
  if (shell::gtk::OwnedString uri{g_filename_to_uri(path.c_str(), nullptr, nullptr)}) {
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  }
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
}

void set_margins(GtkPageSetup* page_setup, const PrintSettings& settings) {
  gtk_page_setup_set_top_margin(page_setup, settings.top, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(page_setup, settings.right, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(page_setup, settings.bottom, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(page_setup, settings.left, GTK_UNIT_POINTS);
}

// The settings and page setup of a render: the paper as it lies (`width` × `height` points),
// upright, with the job's margins. GTK measures the margins of a turned page against the
// upright paper while WebKit reads them against the turned one, so a landscape page with
// uneven margins came out shrunk; a paper of the turned size that is never turned has no such
// question, and gives the same landscape pages.
Owned<GtkPageSetup> lay_flat(GtkPrintSettings* print_settings, double width, double height,
                             const PrintSettings& margins) {
  Owned<GtkPageSetup> page_setup(gtk_page_setup_new());
  Paper paper(gtk_paper_size_new_custom("quillora-page", "A4", width, height, GTK_UNIT_POINTS));
  gtk_page_setup_set_paper_size(page_setup.get(), paper.get());
  gtk_print_settings_set_paper_size(print_settings, paper.get());
  gtk_page_setup_set_orientation(page_setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_print_settings_set_orientation(print_settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  set_margins(page_setup.get(), margins);
  return page_setup;
}

// One print of a web view's document, from its start to its answer: through the print dialog
// when asked, the render, and for a printer the hand-over to the print server.
class Operation : public std::enable_shared_from_this<Operation> {
 public:
  Operation(objc::Object* delegate, WebKitWebView* view, PrintSettings settings, double submit_stall,
            std::chrono::seconds submit_time)
      : delegate_(delegate),
        view_(take_ref(view)),
        settings_(std::move(settings)),
        submit_stall_(submit_stall),
        submit_time_(submit_time) {}

  void start(GtkWindow* window) {
    guarded([&] { begin(window); }, [&] { end(false); });
  }

 private:
  // Wraps a step that the platform calls later: it runs only while the operation is still
  // kept, and a step that throws ends the print unsuccessful.
  template <class F>
  auto callback(F step) {
    return [done = weak_from_this(), step = std::move(step)](auto&&... args) {
      auto operation = done.lock();
      if (!operation) return;
      guarded([&] { step(std::forward<decltype(args)>(args)...); }, [&] { operation->end(false); });
    };
  }

  void begin(GtkWindow* window) {
    started_ = std::chrono::steady_clock::now();
    if (settings_.show_dialog) return ask(window);
    auto print_settings = gtk_settings_for(settings_);
    auto page_setup = lay_flat(print_settings.get(), settings_.paper_width, settings_.paper_height, settings_);
    if (settings_.save_path) return render_as_is(std::move(print_settings), std::move(page_setup));
    print_to_server(std::move(print_settings), std::move(page_setup),
                    submission(settings_.printer, settings_.copies, settings_.collate, settings_.paper_width,
                               settings_.paper_height));
  }

  static Owned<GtkPrintSettings> gtk_settings_for(const PrintSettings& settings) {
    Owned<GtkPrintSettings> print_settings(gtk_print_settings_new());
    Owned<GtkPageSetup> unused(gtk_page_setup_new());
    apply(settings, print_settings.get(), unused.get());
    return print_settings;
  }

  cups::Submission submission(std::optional<std::string> printer, std::uint32_t copies, bool collate, double width,
                              double height) const {
    return cups::Submission{std::move(printer), {}, settings_.title, copies, collate, width, height,
                            started_ + submit_time_};
  }

  // Into a file, or on one of GTK's own printers: WebKit's print is the whole print.
  void render_as_is(Owned<GtkPrintSettings> print_settings, Owned<GtkPageSetup> page_setup) {
    render(view_.get(), std::move(print_settings), std::move(page_setup), callback([this](const Rendered& rendered) {
             // A file that couldn't be written is said to be so, with the system's words.
             if (!rendered.success && settings_.save_path) return end(false, pdf_not_saved(rendered.failure));
             end(rendered.success);
           }));
  }

  void ask(GtkWindow* window) {
    // The print's own settings preset the dialog: the job's printer, copies, and A4 in the
    // job's orientation with its margins.
    Owned<GtkPrintSettings> print_settings(gtk_print_settings_new());
    Owned<GtkPageSetup> page_setup(gtk_page_setup_new());
    apply(settings_, print_settings.get(), page_setup.get());
    ask_print_dialog(window, print_settings.get(), page_setup.get(),
                     callback([this](std::optional<DialogChoice> choice) { chosen(std::move(choice)); }));
  }

  void chosen(std::optional<DialogChoice> choice) {
    if (!choice) return end(false);
    started_ = std::chrono::steady_clock::now();  // the print's time counts from the user's answer
    // The paper and its orientation are the user's; the margins stay the document's own.
    auto* print_settings = choice->settings.get();
    auto* as_chosen = choice->page_setup.get();
    const double width = gtk_page_setup_get_paper_width(as_chosen, GTK_UNIT_POINTS);
    const double height = gtk_page_setup_get_paper_height(as_chosen, GTK_UNIT_POINTS);
    auto page_setup = lay_flat(print_settings, width, height, settings_);
    if (is_gtk_printer(choice->printer.get())) return render_as_is(std::move(choice->settings), std::move(page_setup));
    const int copies = std::max(1, gtk_print_settings_get_n_copies(print_settings));
    const bool collate = gtk_print_settings_get_collate(print_settings);
    print_to_server(std::move(choice->settings), std::move(page_setup),
                    submission(std::string(printer_name(choice->printer.get())), static_cast<std::uint32_t>(copies),
                               collate, width, height));
  }

  // Renders into a private PDF with the settings (the user's page range, scale and layout
  // included), then hands the PDF to the print server, which makes the copies.
  void print_to_server(Owned<GtkPrintSettings> print_settings, Owned<GtkPageSetup> page_setup, cups::Submission job) {
    auto scratch = ScratchPdf::create();
    if (!scratch) return end(false);
    job.document = scratch->file();
    scratch_ = std::make_shared<ScratchPdf>(std::move(*scratch));
    render_into(print_settings.get(), scratch_->file().string());
    gtk_print_settings_set_n_copies(print_settings.get(), 1);
    auto then_submit = callback([this, job](const Rendered& rendered) {
      if (!rendered.success) return end(false);
      submit(job);
    });
    render(view_.get(), std::move(print_settings), std::move(page_setup), std::move(then_submit));
  }

  // On a blocking worker: the print server may be slow or silent.
  void submit(const cups::Submission& job) {
    auto done = weak_from_this();
    auto scratch = std::exchange(scratch_, nullptr);
    const double stall = submit_stall_;
    shell::BlockingPool::instance().submit([done, scratch, job, stall]() mutable noexcept {
      cups::Submitted result;
      guarded([&] { result = cups::submit(job, stall); },
              [&] { result = cups::Submitted{cups::Submitted::How::refused, 0, {}}; });
      scratch.reset();  // the PDF goes before the answer
      // On the main thread, the one that runs GLib's default main context.
      guarded([&] {
        shell::gtk::when_idle([done, result] {
          if (auto operation = done.lock()) operation->submitted(result);
        });
      });
    });
  }

  void submitted(const cups::Submitted& result) {
    switch (result.how) {
      case cups::Submitted::How::accepted: return end(true);
      case cups::Submitted::How::refused: return end(false);
      case cups::Submitted::How::unreachable: return end(false, cups::kServerDown);
      case cups::Submitted::How::too_late: return end(false, kNoAnswerInTime);
    }
  }

  void end(bool success, std::optional<std::string> sentence = std::nullopt) {
    if (ended_) return;
    ended_ = true;
    scratch_.reset();
    view_.reset();
    delegate_class().state(delegate_).sentence = std::move(sentence);
    objc::send(delegate_, kDidRun, this, success, nullptr);
  }

  objc::Object* delegate_;  // kept alive beside this operation in the running list
  Owned<WebKitWebView> view_;
  PrintSettings settings_;
  double submit_stall_;
  std::chrono::seconds submit_time_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<ScratchPdf> scratch_;
  bool ended_ = false;
};

// One running print: its delegate and its operation, both kept alive until a later print
// finds the delegate answered.
struct Running {
  objc::Ref delegate;
  std::shared_ptr<Operation> operation;
  bool answered() const { return !delegate_class().state(delegate.get()).reply->pending(); }
};

// The running prints of the main thread, released when the main thread ends.
std::vector<Running>& running() {
  thread_local std::vector<Running> list;
  return list;
}

}  // namespace

PrinterLookup WebViewPrinting::has_printer(const std::string& name) { return cups::has_destination(name); }

void apply(const PrintSettings& settings, GtkPrintSettings* print_settings, GtkPageSetup* page_setup) {
  const auto orientation =
      settings.orientation == Orientation::landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
  gtk_page_setup_set_orientation(page_setup, orientation);
  gtk_print_settings_set_orientation(print_settings, orientation);

  // GTK turns the paper itself for landscape, so it takes A4 upright.
  Paper paper(gtk_paper_size_new(GTK_PAPER_NAME_A4));
  gtk_page_setup_set_paper_size(page_setup, paper.get());
  gtk_print_settings_set_paper_size(print_settings, paper.get());

  set_margins(page_setup, settings);

  gtk_print_settings_set_n_copies(print_settings, static_cast<gint>(std::min<std::uint32_t>(settings.copies, G_MAXINT)));
  gtk_print_settings_set_collate(print_settings, settings.collate);

  if (settings.printer) gtk_print_settings_set_printer(print_settings, settings.printer->c_str());
  if (settings.save_path) render_into(print_settings, *settings.save_path);
}

std::optional<std::string> WebViewPrinting::start(void* native_view, const PrintJob& job, const PrintTarget& target,
                                                  const PrinterLookup& printer, std::shared_ptr<Reply> reply) {
  if (!shell::is_main_thread()) return std::string(kNotOnMainThread);
  auto* view = native_view ? WEBKIT_WEB_VIEW(native_view) : nullptr;
  GtkWidget* window = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (!window || !gtk_widget_is_toplevel(window)) return std::string(kWindowClosed);

  // Everything is computed before anything is made, so a refusal leaves nothing behind. The
  // application keeps no print settings of its own: a job without a printer prints on the
  // user's default one, as lp would.
  auto settings = settings_for(job, target, printer);
  if (!settings) return settings.error();

  auto state = std::make_unique<DelegateState>();
  state->reply = std::move(reply);
  auto delegate = delegate_class().make(std::move(state));
  auto operation =
      std::make_shared<Operation>(delegate.get(), view, std::move(*settings), submit_stall_, submit_time_);

  // Answered prints leave the list now, in one update with the new one's arrival.
  auto& list = running();
  std::erase_if(list, [](const Running& r) { return r.answered(); });
  list.push_back(Running{delegate, operation});

  operation->start(GTK_WINDOW(window));
  return std::nullopt;
}

std::size_t running_count() { return running().size(); }

const std::string& delegate_class_name() { return delegate_class().name(); }

}  // namespace quillora::print::gtk
