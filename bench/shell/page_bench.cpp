// What the user waits for, measured from the page: from the call made to the JavaScript value
// in hand, in the real web view with the real bridge and commands, beside the floor that
// WebKitGTK itself sets for handing the page the same bytes (a bare script message handler and
// bare script calls in the same web view, no bridge in between). The page (web/bench.js) runs
// each row in blocks that alternate the bridge and the floor, so that the machine's load
// weighs on both alike, and reports its samples; this program prints each row with the ratio
// (median of the blocks' ratios) and the machine's load.
//
// Rows: tiny (a command's round trip), answer (a 3 MiB answer), message (a scanned page of
// 3 MiB on a channel), folder (folder_take of 40 settled 2 MB JPEG files) and scan (a 10-page
// feeder scan of SANE's test scanner through scanner_scan, its pages delivered to the page).
//
// Usage: page_bench [ROW...]   (default: every row). Needs a display (Xvfb) and, for the scan
// row, SANE's scanimage.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "folder_files.hpp"
#include "random_scans.hpp"
#include "sane_common.hpp"
#include "shell/args.hpp"
#include "shell/base64.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/runtime.hpp"
#include "stats.hpp"

namespace quillora::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLarge = 3 * 1024 * 1024;
constexpr int kFolderFiles = 40;
constexpr std::size_t kFolderFileSize = 2 * 1000 * 1000;
const std::vector<std::string> kAllRows = {"tiny", "answer", "message", "folder", "scan"};

std::vector<std::string> rows;
fs::path scan_folder;    // the 40 files of the folder row
fs::path scratch;        // the floor's scan pages
std::string sane_device = "test:0";

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Base64-alphabet text, as a scanned page travels.
const std::string& large_text() {
  static const std::string text = [] {
    std::string t(kLarge, 'A');
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = kAlphabet[(i * 7 + i / 64) % 64];
    return t;
  }();
  return text;
}

// ---- The folder row's files -----------------------------------------------------------------

std::string folder_file_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "scan-%02d.jpg", i);
  return name;
}

// Puts the taken files back and makes them settled (a minute old, oldest first).
void reset_scan_folder() {
  const timespec now = [] {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
  }();
  for (int i = 0; i < kFolderFiles; ++i) {
    const auto file = scan_folder / folder_file_name(i);
    const auto imported = scan_folder / "Imported" / folder_file_name(i);
    std::error_code ignored;
    if (fs::exists(imported)) fs::rename(imported, file, ignored);
    const timespec times[2] = {{now.tv_sec - 60 + i, 0}, {now.tv_sec - 60 + i, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
}

void fill_scan_folder() {
  write_random_scans(scan_folder, kFolderFiles, kFolderFileSize, folder_file_name);
  reset_scan_folder();
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The floor: bare WebKitGTK in the same web view -----------------------------------------

void reply_text(WebKitScriptMessageReply* reply, JSCContext* js, const char* text) {
  JSCValue* value = jsc_value_new_string(js, text);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Hands the page one string through a bare script call: window[function](text). The script
// call only borrows its arguments: they are let go of once it has been made.
void push_text(WebKitWebView* view, const char* function, std::string* text) {
  GBytes* shared = g_bytes_new_with_free_func(text->c_str(), text->size() + 1,
                                             [](gpointer held) { delete static_cast<std::string*>(held); }, text);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "text", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, shared, TRUE));
  g_bytes_unref(shared);
  const std::string body = std::string("window.") + function + "(text);";
  GVariant* held = g_variant_ref_sink(g_variant_dict_end(&arguments));
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, held, nullptr, nullptr, nullptr,
                                                 [](GObject*, GAsyncResult*, gpointer) {}, nullptr);
  g_variant_unref(held);
}

struct ScanFloor {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  fs::path folder;
};

void scan_floor_done(GObject* process, GAsyncResult* result, gpointer data) {
  auto* floor = static_cast<ScanFloor*>(data);
  char* out = nullptr;
  if (process) g_subprocess_communicate_utf8_finish(G_SUBPROCESS(process), result, &out, nullptr, nullptr);
  int pages = 0;
  for (const char* c = out; c && *c; ++c) pages += *c == '\n';
  g_free(out);
  reply_text(floor->reply, floor->js, std::to_string(pages).c_str());
  webkit_script_message_reply_unref(floor->reply);
  g_object_unref(floor->js);
  std::error_code ignored;
  fs::remove_all(floor->folder, ignored);
  if (process) g_object_unref(process);
  delete floor;
}

// The scanner's own time: bare scanimage writing the same 10 pages.
void start_scan_floor(WebKitScriptMessageReply* reply, JSCContext* js) {
  static int next = 0;
  auto* floor = new ScanFloor{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js)),
                              scratch / ("floor-" + std::to_string(next++))};
  fs::create_directories(floor->folder);
  const std::string batch = "--batch=" + (floor->folder / "page-%04d.tif").string();
  const char* argv[] = {"/usr/bin/scanimage", "-d", sane_device.c_str(), "--source", "Automatic Document Feeder",
                        "--mode", "Color", "--resolution", "300", "-x", "210", "-y", "297", "--format=tiff",
                        batch.c_str(), "--batch-print", nullptr};
  GSubprocess* process = g_subprocess_newv(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                                G_SUBPROCESS_FLAGS_STDERR_SILENCE |
                                                                                G_SUBPROCESS_FLAGS_STDIN_INHERIT),
                                           nullptr);
  if (!process) {
    scan_floor_done(nullptr, nullptr, floor);
    return;
  }
  g_subprocess_communicate_utf8_async(process, nullptr, nullptr, scan_floor_done, floor);
}

gboolean raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view) {
  char* chars = jsc_value_to_string(value);
  const std::string message = chars;
  g_free(chars);
  JSCContext* js = jsc_value_get_context(value);
  if (message == "tiny") {
    reply_text(reply, js, "0");
  } else if (message.starts_with("{")) {
    // A call's bytes, answered as the bridge answers greet.
    JSCValue* greeting = jsc_value_new_from_json(js, "\"Hello, bench! Quillora is wired up.\"");
    webkit_script_message_reply_return_value(reply, greeting);
    g_object_unref(greeting);
  } else if (message == "answer") {
    reply_text(reply, js, large_text().c_str());
  } else if (message == "push") {
    push_text(WEBKIT_WEB_VIEW(view), "benchPushed", new std::string(large_text()));
    reply_text(reply, js, "0");
  } else if (message == "folder") {
    // Read, encode and hand over each file, as the bridge must.
    for (int i = 0; i < kFolderFiles; ++i) {
      auto* text = new std::string(base64::encode(read_whole(scan_folder / folder_file_name(i))));
      push_text(WEBKIT_WEB_VIEW(view), "benchFile", text);
    }
    reply_text(reply, js, "0");
  } else if (message == "scan") {
    start_scan_floor(reply, js);
  } else {
    reply_text(reply, js, "unknown");
  }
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

// ---- The report ------------------------------------------------------------------------------

std::vector<double> numbers(const boost::json::value& list) {
  std::vector<double> out;
  if (const auto* items = list.if_array()) {
    for (const auto& item : *items) out.push_back(item.to_number<double>());
  }
  return out;
}

// {row, unit, goal, kinds: {name: [samples]}, floor: [names], ours: name, ratios: [per block],
//  notes: [texts]}
void report_row(const boost::json::object& report, const std::string& load_before) {
  const std::string row(report.at("row").as_string());
  const std::string unit(report.at("unit").as_string());
  std::printf("\n%s  (load before %s, after %s)\n", std::string(report.at("title").as_string()).c_str(),
              load_before.c_str(), load_average().c_str());
  for (const auto& [name, samples] : report.at("kinds").as_object()) {
    const auto values = numbers(samples);
    std::printf("  %-46s n=%-4zu p50 %10.3f %s   p99 %10.3f %s\n", std::string(name).c_str(), values.size(),
                percentile(values, 0.5), unit.c_str(), percentile(values, 0.99), unit.c_str());
  }
  const auto ratios = numbers(report.at("ratios"));
  if (!ratios.empty()) {
    std::printf("  ratio to the floor: %.3f (median of %zu blocks; %.3f to %.3f)   goal %s\n", percentile(ratios, 0.5),
                ratios.size(), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), std::string(report.at("goal").as_string()).c_str());
  }
  if (const auto* notes = report.if_contains("notes")) {
    for (const auto& note : notes->as_array()) std::printf("  %s\n", std::string(note.as_string()).c_str());
  }
  std::fflush(stdout);
}

// ---- The bench's own commands -----------------------------------------------------------------

std::string load_before_row;
bool failed = false;

// The answer made as a command makes it: one JSON string of the text.
shell::Task<void> answer_large(std::shared_ptr<shell::Resolver> resolver) {
  resolver->resolve(boost::json::string(large_text()));
  co_return;
}

// A scanned page as scanner_scan sends it.
shell::Task<void> send_page(std::shared_ptr<shell::EventSender> sender, std::shared_ptr<shell::Resolver> resolver) {
  boost::json::object event;
  event["kind"] = "page";
  event["data"] = large_text();
  sender->send(std::move(event));
  resolver->resolve(1);
  co_return;
}

shell::Task<void> echo(std::shared_ptr<shell::Resolver> resolver) {
  resolver->resolve("ok");
  co_return;
}

void finish() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
  g_list_free(windows);
}

bool handle(shell::Call call) {
  const auto& name = call.command;
  if (name == "bench_plan") {
    boost::json::object plan;
    boost::json::array chosen;
    for (const auto& row : rows) chosen.emplace_back(row);
    plan["rows"] = std::move(chosen);
    plan["folder"] = scan_folder.string();
    plan["device"] = "sane:" + sane_device;
    call.resolver->resolve(std::move(plan));
    return true;
  }
  if (name == "bench_row") {
    load_before_row = load_average();
    call.resolver->resolve(nullptr);
    return true;
  }
  if (name == "bench_report") {
    report_row(call.args, load_before_row);
    call.resolver->resolve(nullptr);
    return true;
  }
  if (name == "bench_done") {
    if (const auto* failure = call.args.if_contains("failure")) {
      std::fprintf(stderr, "page_bench failed: %s\n", boost::json::serialize(*failure).c_str());
      failed = true;
    }
    call.resolver->resolve(nullptr);
    finish();
    return true;
  }
  if (name == "bench_large") {
    shell::spawn(answer_large(call.resolver));
    return true;
  }
  if (name == "bench_message") {
    auto sender = shell::channel_arg(call, "onEvent");
    if (!sender) return false;
    shell::spawn(send_page(*sender, call.resolver));
    return true;
  }
  if (name == "bench_echo") {
    shell::spawn(echo(call.resolver));
    return true;
  }
  if (name == "bench_folder_reset") {
    reset_scan_folder();
    call.resolver->resolve(nullptr);
    return true;
  }
  return app::dispatch_command(std::move(call));
}

bool wanted(const std::string& row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); }

}  // namespace
}  // namespace quillora::bench

int main(int argc, char** argv) {
  using namespace quillora;
  using namespace quillora::bench;
  if (!std::getenv("DISPLAY")) {
    std::printf("page_bench skipped: DISPLAY is not set (run under Xvfb)\n");
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::find(kAllRows.begin(), kAllRows.end(), argv[i]) == kAllRows.end()) {
      std::fprintf(stderr, "unknown row %s (rows: tiny answer message folder scan)\n", argv[i]);
      return 2;
    }
    rows.emplace_back(argv[i]);
  }
  if (rows.empty()) rows = kAllRows;

  // Everything the bench writes lives in one temporary folder; the environment is set here,
  // before any thread starts.
  TempFolder home("quillora-page-bench-");
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("TMPDIR", home.path().c_str(), 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  scratch = home.path() / "scratch";
  fs::create_directories(scratch);
  std::unique_ptr<SaneConfig> sane;
  if (wanted("scan")) {
    sane = std::make_unique<SaneConfig>();
    setenv("SANE_CONFIG_DIR", sane->dir().c_str(), 1);
    setenv("QUILLORA_SCANIMAGE", "/usr/bin/scanimage", 1);
  }
  if (wanted("folder")) {
    scan_folder = home.path() / "scan folder";
    fs::create_directories(scan_folder);
    fill_scan_folder();
  }
  std::printf("page_bench: rows %s; load %s; %ld processors\n",
              [] {
                std::string all;
                for (const auto& row : rows) all += (all.empty() ? "" : " ") + row;
                return all;
              }()
                  .c_str(),
              load_average().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  std::fflush(stdout);

  shell::mark_main_thread();
  shell::gtk::Launch launch;
  launch.product_name = "Quillora";
  launch.identifier = "com.halvercomb.quillora.bench";
  launch.files = std::make_shared<testing::FolderFiles>(
      std::vector<std::filesystem::path>{QUILLORA_BENCH_WEB_DIR, QUILLORA_WEB_DIR}, testing::kTestPolicy);
  shell::gtk::Builder builder;
  builder.command_handler(bench::handle);
  builder.on_page_loaded(bench::add_raw_handler);
  auto ran = builder.run(std::move(launch));
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  return failed ? 1 : 0;
}
