/*
 * Collects a program's services, set-up hook, command handler, facilities filler and page-load
 * observer in a heap-held record, and uses them up in run. run starts GTK and builds a
 * process-lifetime Application record whose App handle points at its main loop and dialogs. It
 * then appends the shell's core services after the registered ones and gives them to a Router.
 * Next it runs the set-up hook, builds the web context and window, and attaches the bridge before
 * the first page loads. Finally it blocks in gtk_main until the window is destroyed or
 * end_event_loop quits.
 */
#include "shell/gtk/shell.hpp"

#include <gtk/gtk.h>

#include "shell/gtk/bridge.hpp"
#include "shell/gtk/core_services.hpp"
#include "shell/services/basic_services.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/drops.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/owned.hpp"
#include "shell/gtk/window.hpp"

namespace quillora::shell::gtk {

struct Builder::Parts {
  std::vector<std::unique_ptr<Service>> services;
  // The default hook succeeds and does nothing, so run works when setup was never called.
  SetupHook setup = [](App&) -> Result<Done> { return Done{}; };
  CommandHandler handler;
  std::function<void()> page_loaded;
  std::function<void(App&)> facilities;
};

namespace {

// Everything that calls can reach. It is made once per run and never destroyed: command tasks
// may still hold the application handle after the window has closed.
struct Application {
  GtkMainLoop loop;
  GtkWindow* window = nullptr;
  // Dialogs read the window through this getter, so they see the window set after make_window and
  // the null set after gtk_main returns.
  GtkDialogs dialogs{loop, [this] { return window; }};
  App app;
  std::unique_ptr<Router> router;
  Launch launch;
  std::function<void()> page_loaded;
};

}  // namespace

void end_event_loop() {
  invoke([] { gtk_main_quit(); });
}

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::service(std::unique_ptr<Service> service) {
  parts_->services.push_back(std::move(service));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}

Builder& Builder::platform_facilities(std::function<void(App&)> fill) {
  parts_->facilities = std::move(fill);
  return *this;
}

Builder& Builder::on_page_loaded(std::function<void()> observer) {
  parts_->page_loaded = std::move(observer);
  return *this;
}

Result<Done> Builder::run(Launch launch) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("GTK could not open the display.");

  auto* application = new Application();
  application->launch = std::move(launch);
  application->page_loaded = std::move(parts_->page_loaded);
  application->app.main_loop = &application->loop;
  application->app.dialogs = &application->dialogs;
  // Runs after main_loop and dialogs are set, so the filler can already reach both through the
  // handle.
  if (parts_->facilities) parts_->facilities(application->app);
  const auto& config = application->launch;
  // The shell's own core services, after the ones registered on the builder.
  auto handle = window_handle(config.window);
  auto events = std::make_shared<EventService>(config.window.label);
  auto services = std::move(parts_->services);
  services.push_back(std::make_unique<AppService>(
      AppService::Facts{config.product_name, config.version, config.identifier, kShellVersion}));
  services.push_back(shared_service(events));
  services.push_back(window_service(application->loop, handle));
  services.push_back(webview_service(application->loop, handle));
  for (const char* name : {"image", "menu", "path", "resources", "tray"}) services.push_back(placeholder_service(name));
  application->router = std::make_unique<Router>(application->launch.authority, std::move(services),
                                                 std::move(parts_->handler));
  auto ready = parts_->setup(application->app);
  // A failing hook ends the loop before any window or web context exists and returns its failure
  // unchanged.
  if (!ready) {
    application->loop.end();
    return ready;
  }

  auto web_context = make_web_context(config.identifier, config.window.incognito, config.files);
  Window window = make_window(web_context.get(), config.window, config.window_icon);
  application->window = window.window;
  attach_window(handle, window.window, window.view, events);
  if (config.window.drag_drop_enabled) take_file_drops(window.view, events);
  // Attached before load_first_page, so the bridge is in place before the page's first request.
  Bridge::attach(window.view, application->loop, &application->app, *application->router, config.window.label,
                 config.window.label);
  connect(window.view, "load-changed", [application](WebKitWebView*, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_FINISHED && application->page_loaded) application->page_loaded();
  });
  // Closing the window quits gtk_main, which is how run normally returns.
  connect(window.window, "destroy", [](GtkWindow*) { gtk_main_quit(); });
  load_first_page(window, config.window);

  gtk_main();

  // Command tasks may still hold the App, so dialogs opened after the window is gone get a null
  // window.
  application->window = nullptr;
  application->loop.end();
  return Done{};
}

}  // namespace quillora::shell::gtk
