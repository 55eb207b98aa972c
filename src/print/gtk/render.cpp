#include "print/gtk/render.hpp"

#include <deque>
#include <optional>
#include <utility>

namespace quillora::print::gtk {
namespace {

using shell::gtk::guarded;
using shell::gtk::Owned;

struct Render {
  Owned<GtkPrintSettings> settings;
  Owned<GtkPageSetup> page_setup;
  std::function<void(Rendered)> done;
};

void report(std::function<void(Rendered)>& done, Rendered rendered) {
  auto once = std::exchange(done, nullptr);
  if (once) guarded([&] { once(std::move(rendered)); });
}

// The renders of one web view, kept on the view: the one running and those waiting.
struct Turns {
  WebKitWebView* view = nullptr;
  std::deque<Render> waiting;
  Owned<WebKitPrintOperation> running;
  gulong on_failed = 0, on_finished = 0;  // the handlers connected to `running`
  std::function<void(Rendered)> running_done;
  std::optional<std::string> running_failure;  // WebKit's description, once it reported a failure
  bool scheduled = false;  // a start of the next render is on its way

  // The view is going: nothing more will run on it.
  ~Turns() {
    let_go();
    report(running_done, {});
    for (auto& render : waiting) report(render.done, {});
  }

  // Lets go of the running operation, whose signals reach these turns no more.
  void let_go() {
    for (gulong* handler : {&on_failed, &on_finished}) {
      if (*handler) g_signal_handler_disconnect(running.get(), std::exchange(*handler, 0));
    }
    running.reset();
  }
};

constexpr const char* kTurnsKey = "quillora-print-turns";

Turns& turns_of(WebKitWebView* view) {
  if (auto* turns = shell::gtk::kept_on<Turns>(view, kTurnsKey)) return *turns;
  auto& turns = shell::gtk::keep_on(view, kTurnsKey, std::make_unique<Turns>());
  turns.view = view;
  return turns;
}

void start_next_render(WebKitWebView* view);

// The next render starts from the main loop, once the one before it has fully returned.
void schedule_next(Turns& turns) {
  if (turns.scheduled || turns.running || turns.waiting.empty()) return;
  turns.scheduled = true;
  shell::gtk::when_idle([view = shell::gtk::take_ref(turns.view)] { start_next_render(view.get()); });
}

// WebKit reports a failure first and the end after it.
void on_finished(Turns& turns, WebKitPrintOperation* operation) {
  if (turns.running.get() != operation) return;
  // The emission holds its own reference to the operation while this runs.
  auto done = std::exchange(turns.running_done, nullptr);
  Rendered rendered{!turns.running_failure, turns.running_failure.value_or("")};
  turns.let_go();
  report(done, std::move(rendered));
  schedule_next(turns);
}

void start_next_render(WebKitWebView* view) {
  auto& turns = turns_of(view);
  turns.scheduled = false;
  if (turns.running || turns.waiting.empty()) return;
  // A view that has left its window (or is leaving it) prints nothing more.
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (gtk_widget_in_destruction(GTK_WIDGET(view)) || !gtk_widget_is_toplevel(window)) {
    auto waiting = std::exchange(turns.waiting, {});
    for (auto& render : waiting) report(render.done, {});
    return;
  }
  auto render = std::move(turns.waiting.front());
  turns.waiting.pop_front();
  guarded(
      [&] {
        Owned<WebKitPrintOperation> operation(webkit_print_operation_new(view));
        webkit_print_operation_set_print_settings(operation.get(), render.settings.get());
        webkit_print_operation_set_page_setup(operation.get(), render.page_setup.get());
        turns.running_done = std::move(render.done);
        turns.running_failure.reset();
        auto* started = operation.get();
        turns.running = std::move(operation);
        turns.on_failed = shell::gtk::connect(started, "failed", [&turns](WebKitPrintOperation* failed, GError* error) {
          if (turns.running.get() == failed) turns.running_failure = error && error->message ? error->message : "";
        });
        turns.on_finished = shell::gtk::connect(
            started, "finished", [&turns](WebKitPrintOperation* finished) { on_finished(turns, finished); });
        webkit_print_operation_print(started);
      },
      [&] {
        // Nothing started: the render ends unsuccessful and the next one gets its turn.
        turns.let_go();
        report(render.done, {});
        report(turns.running_done, {});
        schedule_next(turns);
      });
}

}  // namespace

void render(WebKitWebView* view, Owned<GtkPrintSettings> settings, Owned<GtkPageSetup> page_setup,
            std::function<void(Rendered)> done) {
  auto& turns = turns_of(view);
  turns.waiting.push_back(Render{std::move(settings), std::move(page_setup), std::move(done)});
  schedule_next(turns);
}

}  // namespace quillora::print::gtk
