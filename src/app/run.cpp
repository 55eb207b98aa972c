#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/dispatch.hpp"
#include "platform/main_thread.hpp"
#include "shell/gtk/shell.hpp"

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

}  // namespace

void run_with(ContextFunction make_context, std::function<void()> on_page_loaded) {
  platform::mark_main_thread();
  auto context = context_on_its_own_thread(std::move(make_context));

  shell::gtk::Builder builder;
  // The shell's services, in this order. Their commands are not provided on this platform yet.
  for (const char* service : {"http", "updater", "process", "dialog"}) {
    builder.service(shell::gtk::placeholder_service(service));
  }
  builder.setup([](shell::App&) -> Result<Done> { return Done{}; });
  builder.command_handler(app::dispatch_command);
  if (on_page_loaded) builder.on_page_loaded(std::move(on_page_loaded));

  auto ran = builder.run(std::move(context));
  if (!ran) fatal("error while running the application: " + ran.error());
}

void run() { run_with(app::generate_context); }

}  // namespace quillora
