#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the builder that start-up fills with services, a
// set-up hook and the command handler, and the run operation that opens the window and runs
// its event loop on the calling thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/call.hpp"
#include "shell/gate.hpp"
#include "shell/gtk/router.hpp"
#include "shell/result.hpp"
#include "shell/web_files.hpp"
#include "shell/window_settings.hpp"

namespace quillora::shell::gtk {

// The shell's own version, as the "app" service reports it.
inline constexpr const char* kShellVersion = "1.0.0";

// Ends the window's event loop, so that Builder::run returns (any thread).
void end_event_loop();

// What the shell opens the application with; start-up fills it from the application's context.
struct Launch {
  std::string product_name, version, identifier;  // as the "app" service reports them
  WindowSettings window;
  Icon window_icon;
  std::shared_ptr<const WebFiles> files;  // what the page scheme serves
  std::shared_ptr<const Gate> authority;  // the access tables; null: the fallback gate
};

// Called once with the built application before the window opens.
using SetupHook = std::function<Result<Done>(App&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Services keep the order of registration. The shell adds its own core services (app,
  // event, window, webview, and image, menu, path, resources, tray, which this platform does
  // not provide) after them.
  Builder& service(std::unique_ptr<Service> service);
  Builder& setup(SetupHook hook);
  Builder& command_handler(CommandHandler handler);
  // Puts the further services that command bodies reach by type (App::provide) into the
  // application handle once it exists.
  Builder& platform_facilities(std::function<void(App&)> fill);
  // Called on the main thread each time a page has finished loading (tests and benchmarks).
  Builder& on_page_loaded(std::function<void()> observer);

  // Builds the application from the launch record (the window and its web view, the services,
  // the access gate) and runs the event loop on the calling thread until the window closes.
  // Fails when there is no display, or when the set-up hook fails.
  Result<Done> run(Launch launch);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace quillora::shell::gtk
