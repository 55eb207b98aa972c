#include "app/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dispatch.hpp"
#include "folder/in_flight.hpp"
#include "platform/image_capture.hpp"
#include "print/cups.hpp"
#include "print/gtk/operation.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/memory.hpp"
#include "shell/scope.hpp"
#include "shell/scratch_folders.hpp"
#include "shell/services/basic_services.hpp"
#include "shell/services/http_service.hpp"

namespace quillora {
namespace {

constexpr std::size_t kContextStack = 0x800000;  // 8 MiB
constexpr const char* kContextThreadName = "app-context-gen";

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  ContextFunction make_context;
  std::optional<app::Context> context;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job->context = job->make_context();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "the context function failed: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "the context function failed\n");
  }
  return nullptr;
}

// Builds the context on a named thread of its own with an explicit 8 MiB stack, and waits.
app::Context context_on_its_own_thread(ContextFunction make_context) {
  ContextJob job{std::move(make_context), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    fatal("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)) + " (os error " +
          std::to_string(error) + ")");
  }
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during its creation");
  return std::move(*job.context);
}

// The updater's endpoints and public key from the service settings.
shell::UpdaterSettings updater_settings(const boost::json::object& services) {
  shell::UpdaterSettings settings;
  const auto* updater = services.if_contains("updater");
  if (!updater || !updater->is_object()) return settings;
  if (const auto* endpoints = updater->get_object().if_contains("endpoints"); endpoints && endpoints->is_array()) {
    for (const auto& endpoint : endpoints->get_array()) {
      if (endpoint.is_string()) settings.endpoints.emplace_back(endpoint.get_string());
    }
  }
  if (const auto* key = updater->get_object().if_contains("pubkey"); key && key->is_string()) {
    settings.pubkey = std::string(key->get_string());
  }
  return settings;
}

// What the shell opens the application with, taken from the context.
shell::gtk::Launch launch_of(app::Context context) {
  shell::gtk::Launch launch;
  launch.product_name = std::move(context.config.product_name);
  launch.version = std::move(context.config.version);
  launch.identifier = std::move(context.config.identifier);
  launch.window = std::move(context.config.window);
  launch.window_icon = context.default_window_icon;
  launch.files = std::move(context.files);
  launch.authority = std::move(context.authority);
  return launch;
}

// The running executable's own path. Resolved at start-up: once an update has replaced the
// file, /proc/self/exe names the old, deleted one.
std::filesystem::path own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("/proc/self/exe") : path;
}

// What the process service asked for; acted on once the event loop has ended.
std::atomic<bool> exit_asked{false};
std::atomic<bool> restart_asked{false};
std::atomic<int> exit_code{0};

void end_after_loop(const std::filesystem::path& executable) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (restart_asked) {
    const std::string path = executable.string();
    char* const arguments[] = {const_cast<char*>(path.c_str()), nullptr};
    execv(path.c_str(), arguments);
    const int error = errno;
    std::fprintf(stderr, "The application could not start again: %s (os error %d)\n", std::strerror(error), error);
    std::_Exit(1);
  }
  if (exit_asked) std::_Exit(exit_code);
}

}  // namespace

void run_with(ContextFunction make_context, std::function<void()> on_page_loaded) {
  shell::mark_main_thread();
  shell::return_large_blocks_to_system();
  auto context = context_on_its_own_thread(std::move(make_context));

  shell::gtk::Builder builder;
  const auto executable = own_executable();
  // The shell's services, in this order.
  builder.service(std::make_unique<shell::HttpService>(
      [](const std::vector<shell::Scope>& scopes, const std::string& url) { return shell::url_allowed(scopes, url); }));
  builder.service(std::make_unique<shell::UpdaterService>(std::make_shared<const shell::Updater>(
      updater_settings(context.config.services), context.config.version, executable)));
  builder.service(std::make_unique<shell::ProcessService>(
      [](int code) {
        exit_code = code;
        exit_asked = true;
        shell::gtk::end_event_loop();
      },
      [] {
        restart_asked = true;
        shell::gtk::end_event_loop();
      }));
  builder.service(std::make_unique<shell::DialogService>());
  builder.setup([](shell::App&) -> Result<Done> { return Done{}; });
  builder.command_handler(app::dispatch_command);
  builder.platform_facilities([](shell::App& app) {
    static print::gtk::WebViewPrinting printing;  // lives as long as the process
    app.provide<print::PrintBackend>(&printing);
    app.provide<platform::ImageCapture>(&platform::system_image_capture());
  });
  if (on_page_loaded) builder.on_page_loaded(std::move(on_page_loaded));

  auto ran = builder.run(launch_of(std::move(context)));
  // No page is left to get what a take still has on its way: its files go back into the scan
  // folder before the program ends, so that the next start answers them.
  static_cast<void>(folder::end_takes(folder::kTakesEndWithin));
  // A scan or a print cut short by the window's closing leaves none of its pages behind, and
  // no held job of it in a print queue.
  print::cups::cancel_unfinished_submissions();
  shell::remove_scratch_folders();
  if (!ran) fatal("error while running the application: " + ran.error());
  end_after_loop(executable);
}

void run() { run_with(app::generate_context); }

}  // namespace quillora
