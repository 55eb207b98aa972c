#include "print/gtk/render.hpp"

#include <deque>
#include <utility>

namespace quillora::print::gtk {
namespace {

struct Render {
  Owned<GtkPrintSettings> settings;
  Owned<GtkPageSetup> page_setup;
  std::function<void(bool)> done;
};

void report(std::function<void(bool)>& done, bool success) {
  auto once = std::exchange(done, nullptr);
  if (once) guarded([&] { once(success); });
}

// The renders of one web view, kept on the view: the one running and those waiting.
struct Turns {
  WebKitWebView* view = nullptr;
  std::deque<Render> waiting;
  Owned<WebKitPrintOperation> running;
  std::function<void(bool)> running_done;
  bool running_failed = false;
  bool scheduled = false;  // a start of the next render is on its way

  // The view is going: nothing more will run on it.
  ~Turns() {
    if (running) g_signal_handlers_disconnect_by_data(running.get(), this);
    report(running_done, false);
    for (auto& render : waiting) report(render.done, false);
  }
};

constexpr const char* kTurnsKey = "quillora-print-turns";

Turns& turns_of(WebKitWebView* view) {
  auto* turns = static_cast<Turns*>(g_object_get_data(G_OBJECT(view), kTurnsKey));
  if (!turns) {
    turns = new Turns;
    turns->view = view;
    g_object_set_data_full(G_OBJECT(view), kTurnsKey, turns,
                           [](gpointer data) { guarded([&] { delete static_cast<Turns*>(data); }); });
  }
  return *turns;
}

gboolean start_next(gpointer data);

// The next render starts from the main loop, once the one before it has fully returned.
void schedule_next(Turns& turns) {
  if (turns.scheduled || turns.running || turns.waiting.empty()) return;
  turns.scheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, start_next, g_object_ref(turns.view), g_object_unref);
}

void on_failed(WebKitPrintOperation* operation, GError*, gpointer data) {
  auto* turns = static_cast<Turns*>(data);
  if (turns->running.get() == operation) turns->running_failed = true;
}

// WebKit reports a failure first and the end after it.
void on_finished(WebKitPrintOperation* operation, gpointer data) {
  auto* turns = static_cast<Turns*>(data);
  if (turns->running.get() != operation) return;
  guarded([&] {
    // The emission holds its own reference to the operation while this runs.
    g_signal_handlers_disconnect_by_data(operation, turns);
    auto done = std::exchange(turns->running_done, nullptr);
    const bool success = !turns->running_failed;
    turns->running.reset();
    report(done, success);
    schedule_next(*turns);
  });
}

void start_next_render(WebKitWebView* view) {
  auto& turns = turns_of(view);
  turns.scheduled = false;
  if (turns.running || turns.waiting.empty()) return;
  // A view that has left its window (or is leaving it) prints nothing more.
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (gtk_widget_in_destruction(GTK_WIDGET(view)) || !gtk_widget_is_toplevel(window)) {
    auto waiting = std::exchange(turns.waiting, {});
    for (auto& render : waiting) report(render.done, false);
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
        turns.running_failed = false;
        g_signal_connect(operation.get(), "failed", G_CALLBACK(on_failed), &turns);
        g_signal_connect(operation.get(), "finished", G_CALLBACK(on_finished), &turns);
        auto* started = operation.get();
        turns.running = std::move(operation);
        webkit_print_operation_print(started);
      },
      [&] {
        // Nothing started: the render ends unsuccessful and the next one gets its turn.
        if (turns.running) g_signal_handlers_disconnect_by_data(turns.running.get(), &turns);
        turns.running.reset();
        report(render.done, false);
        report(turns.running_done, false);
        schedule_next(turns);
      });
}

gboolean start_next(gpointer data) {
  guarded([&] { start_next_render(WEBKIT_WEB_VIEW(data)); });
  return G_SOURCE_REMOVE;
}

}  // namespace

void render(WebKitWebView* view, Owned<GtkPrintSettings> settings, Owned<GtkPageSetup> page_setup,
            std::function<void(bool)> done) {
  auto& turns = turns_of(view);
  turns.waiting.push_back(Render{std::move(settings), std::move(page_setup), std::move(done)});
  schedule_next(turns);
}

}  // namespace quillora::print::gtk
