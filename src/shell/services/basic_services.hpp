#pragma once
// Small services: application facts, process control, and the updater's commands.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/service.hpp"
#include "shell/services/updater.hpp"

namespace quillora::shell {

// "app": facts about the application.
class AppService : public Service {
 public:
  struct Facts {
    std::string name, version, identifier, shell_version;
  };
  explicit AppService(Facts facts) : facts_(std::move(facts)) {}
  std::string_view name() const override { return "app"; }
  bool handle(ServiceCall call) override;

 private:
  Facts facts_;
};

// "process": ending or restarting the application, through hooks of the shell.
class ProcessService : public Service {
 public:
  ProcessService(std::function<void(int code)> exit_app, std::function<void()> restart_app)
      : exit_(std::move(exit_app)), restart_(std::move(restart_app)) {}
  std::string_view name() const override { return "process"; }
  bool handle(ServiceCall call) override;

 private:
  std::function<void(int)> exit_;
  std::function<void()> restart_;
};

// "dialog": registered for the host's own dialogs; the page may not open any, so every call
// that reaches it is answered with kNoPageDialogs.
inline constexpr const char* kNoPageDialogs = "The page can't open dialogs; the application opens them itself.";
class DialogService : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
  bool handle(ServiceCall call) override;
};

// "updater": check, download, install, download_and_install. Download progress goes to the
// call's `onEvent` channel as {"kind":"started","contentLength":n|null},
// {"kind":"progress","chunkLength":n} and {"kind":"finished"}.
class UpdaterService : public Service {
 public:
  explicit UpdaterService(std::shared_ptr<const Updater> updater) : updater_(std::move(updater)) {}
  std::string_view name() const override { return "updater"; }
  bool handle(ServiceCall call) override;

  struct State {
    std::mutex mutex;
    std::optional<Update> update;       // the last update found by check
    std::optional<std::string> bytes;   // its checked download
  };

 private:
  std::shared_ptr<const Updater> updater_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillora::shell
