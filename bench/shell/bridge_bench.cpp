// Round trips through the real web view and bridge, measured on the host side (the page's
// clock has 1 ms resolution): the page in web/ makes the calls one after another and the host
// notes when each arrives.
//   tiny call: the interval between consecutive `greet` calls (answer to page + next call);
//   3 MiB answer: from the host's answer to the page's next call;
//   3 MiB channel message: from the host's send to the call that the page's onmessage makes.
// Beside them, measured the same way and interleaved in blocks so that the machine's load weighs
// on all alike: the floor that WebKit itself sets (a bare message handler that replies at once,
// a bare script call carrying the 3 MiB), the same call as a bare message without the page's
// module, and the same call over the ipc scheme. Needs a display (Xvfb).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/dispatch.hpp"
#include "folder_files.hpp"
#include "platform/main_thread.hpp"
#include "shell/args.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/runtime.hpp"
#include "stats.hpp"

namespace quillora::bench {
namespace {

constexpr std::size_t kLarge = 3 * 1024 * 1024;

struct Measures {
  std::mutex mutex;
  std::string phase;
  Clock::time_point last_arrival{};
  Clock::time_point started{};  // when the host answered or sent the large payload
  std::map<std::string, std::vector<double>> samples;

  void arrival(Clock::time_point now) {
    std::lock_guard lock(mutex);
    if (last_arrival != Clock::time_point{}) samples[phase].push_back(milliseconds(now - last_arrival));
    last_arrival = now;
  }
  void start() {
    std::lock_guard lock(mutex);
    started = Clock::now();
  }
  void mark(Clock::time_point now) {
    std::lock_guard lock(mutex);
    samples[phase].push_back(milliseconds(now - started));
  }
};

Measures measures;

std::string large_text() {
  static const std::string text = [] {
    std::string t(kLarge, 'A');
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = kAlphabet[(i * 7) % 64];
    return t;
  }();
  return text;
}

shell::Task<void> echo(std::shared_ptr<shell::Resolver> resolver) {
  resolver->resolve("ok");
  co_return;
}

shell::Task<void> answer_large(std::shared_ptr<shell::Resolver> resolver) {
  boost::json::value answer = boost::json::string(large_text());
  measures.start();
  resolver->resolve(std::move(answer));
  co_return;
}

shell::Task<void> send_large(std::shared_ptr<shell::EventSender> sender, std::shared_ptr<shell::Resolver> resolver) {
  boost::json::value message = boost::json::string(large_text());
  measures.start();
  sender->send(std::move(message));
  resolver->resolve(1);
  co_return;
}

// The floor that WebKit itself sets: a bare script message handler that replies at once, and
// a bare script call carrying the 3 MiB, with no bridge in between.
gboolean raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view) {
  const auto now = Clock::now();
  char* text = jsc_value_to_string(value);
  const std::string kind = text;
  g_free(text);
  if (kind == "tiny") measures.arrival(now);
  if (kind == "push") {
    measures.start();
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The text is shared, not copied, as the bridge shares its own.
    static GBytes* shared = [] {
      static const std::string text = large_text();
      return g_bytes_new_static(text.c_str(), text.size() + 1);
    }();
    g_variant_dict_insert_value(&arguments, "text", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, shared, TRUE));
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view), "window.benchRawPush(text);", -1, g_variant_dict_end(&arguments), nullptr, nullptr,
        nullptr, [](GObject*, GAsyncResult*, gpointer) {}, nullptr);
  }
  if (kind == "pushed") measures.mark(now);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "0");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void add_raw_handler() {
  static bool added = false;
  if (added) return;
  added = true;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (!WEBKIT_IS_WEB_VIEW(child)) continue;
    auto* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(child));
    g_signal_connect(manager, "script-message-with-reply-received::benchraw", G_CALLBACK(raw_message), child);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "benchraw", nullptr);
  }
  g_list_free(windows);
}

void finish() {
  std::printf("Bridge round trips through the real web view (host-side clock)\n");
  report("floor: bare WebKit message handler reply", measures.samples["raw_tiny"]);
  report("floor: bare 3 MiB script call argument", measures.samples["raw_push"]);
  report("tiny call (greet, message handler)", measures.samples["tiny"], "goal p50 < 0.25 ms, p99 < 1.5 ms");
  report("tiny call answered by a worker task", measures.samples["tiny_worker"]);
  report("tiny call (greet, bare message to the bridge)", measures.samples["raw_greet"]);
  report("tiny call (greet, ipc scheme)", measures.samples["tiny_ipc"]);
  report("3 MiB answer", measures.samples["large_answer"], "goal < 40 ms");
  report("3 MiB channel message", measures.samples["large_message"], "goal < 25 ms");
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
  g_list_free(windows);
}

bool handle(shell::Call call) {
  const auto now = Clock::now();
  const auto& name = call.command;
  if (name == "greet") {
    if (measures.phase == "tiny" || measures.phase == "tiny_ipc" || measures.phase == "raw_greet") measures.arrival(now);
    return app::dispatch_command(std::move(call));
  }
  if (name == "bench_echo") {
    measures.arrival(now);
    shell::spawn(echo(call.resolver));
    return true;
  }
  if (name == "bench_phase") {
    {
      std::lock_guard lock(measures.mutex);
      measures.phase = std::string(call.args.at("phase").as_string());
      measures.last_arrival = {};
    }
    call.resolver->resolve(nullptr);
    if (measures.phase == "done") finish();
    return true;
  }
  if (name == "bench_large") {
    shell::spawn(answer_large(call.resolver));
    return true;
  }
  if (name == "bench_message") {
    auto sender = shell::channel_arg(call, "onEvent");
    if (!sender) return false;
    shell::spawn(send_large(*sender, call.resolver));
    return true;
  }
  if (name == "bench_mark") {
    measures.mark(now);
    call.resolver->resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace
}  // namespace quillora::bench


int main() {
  using namespace quillora;
  if (!std::getenv("DISPLAY")) {
    std::printf("bridge_bench skipped: DISPLAY is not set (run under Xvfb)\n");
    return 0;
  }
  char home_template[] = "/tmp/quillora-bench-XXXXXX";
  const std::filesystem::path home = mkdtemp(home_template);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

  platform::mark_main_thread();
  app::Context context;
  context.config.product_name = "Quillora";
  context.config.identifier = "com.halvercomb.quillora.bench";
  context.files = std::make_shared<testing::FolderFiles>(
      std::vector<std::filesystem::path>{QUILLORA_BENCH_WEB_DIR, QUILLORA_WEB_DIR}, testing::kTestPolicy);
  shell::gtk::Builder builder;
  builder.command_handler(bench::handle);
  builder.on_page_loaded(bench::add_raw_handler);
  auto ran = builder.run(std::move(context));
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
