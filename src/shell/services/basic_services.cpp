/*
 * Answers the page's calls to the app, process, dialog and updater services; each handle returns
 * false for a command its service lacks and true once the call is, or will be, answered. App facts
 * and process commands are answered at once. Updater commands run on the blocking pool inside a
 * spawned task and share one State across calls under its mutex: "check" records the update,
 * "download" keeps its bytes, and "install" needs both.
 */
#include "shell/services/basic_services.hpp"

#include "shell/json.hpp"
#include "shell/runtime.hpp"

namespace quillora::shell {
namespace {

// Resolves with the value, or rejects with the failure's sentence as a JSON string.
void answer(const std::shared_ptr<Resolver>& resolver, const Result<boost::json::value>& outcome) {
  if (outcome) {
    resolver->resolve(*outcome);
  } else {
    resolver->reject(boost::json::string(outcome.error()));
  }
}

constexpr const char* kNotHere = "This command isn't available on this system.";

}  // namespace

bool AppService::handle(ServiceCall call) {
  const auto& c = call.command;
  if (c == "name") {
    call.resolver->resolve(boost::json::string(facts_.name));
  } else if (c == "version") {
    call.resolver->resolve(boost::json::string(facts_.version));
  } else if (c == "identifier") {
    call.resolver->resolve(boost::json::string(facts_.identifier));
  } else if (c == "shell_version") {
    call.resolver->resolve(boost::json::string(facts_.shell_version));
  } else if (c == "supports_multiple_windows") {
    call.resolver->resolve(false);
  } else if (c == "bundle_type" || c == "register_listener" || c == "remove_listener") {
    call.resolver->reject(boost::json::string(kNotHere));
  } else {
    return false;
  }
  return true;
}

bool ProcessService::handle(ServiceCall call) {
  if (call.command == "exit") {
    int code = 0;
    if (const auto* v = call.args.if_contains("code")) {
      // Anything other than an int64 within the 32-bit range is rejected, and exit_ is not called.
      if (const auto* i = v->if_int64(); i && *i >= INT32_MIN && *i <= INT32_MAX) {
        code = static_cast<int>(*i);
      } else {
        call.resolver->reject(boost::json::string("invalid args `code` for command `exit`: expected an i32"));
        return true;
      }
    }
    // The page is answered before exit_ runs, since exit_ may not return.
    call.resolver->resolve(nullptr);
    if (exit_) exit_(code);
    return true;
  }
  if (call.command == "restart") {
    call.resolver->resolve(nullptr);
    if (restart_) restart_();
    return true;
  }
  return false;
}

// Every command is rejected and counted as handled, so no dialog call is left unanswered.
bool DialogService::handle(ServiceCall call) {
  call.resolver->reject(boost::json::string(kNoPageDialogs));
  return true;
}

namespace {

boost::json::value update_json(const Update& update) {
  boost::json::object out;
  out["version"] = update.version;
  out["currentVersion"] = update.current_version;
  out["notes"] = update.notes;
  out["date"] = update.date;
  return out;
}

boost::json::value progress_event(const char* kind) {
  boost::json::object e;
  e["kind"] = kind;
  return e;
}

// Downloads the checked update (sending progress to the channel) and keeps its bytes.
Result<Done> download_into(const Updater& updater, UpdaterService::State& state,
                           const std::shared_ptr<EventSender>& channel) {
  // The update is copied under the lock so the download itself runs without holding the mutex.
  std::optional<Update> update;
  {
    std::lock_guard lock(state.mutex);
    update = state.update;
  }
  if (!update) return fail("There is no update to download. Check for updates first.");
  bool started = false;
  // Progress events carry deltas: callbacks with 100 and then 250 bytes received send chunkLength
  // 100 and then 150; a repeated or smaller count sends nothing.
  std::uint64_t reported = 0;
  auto bytes = updater.download(*update, [&](std::uint64_t received, std::uint64_t total) {
    if (!channel) return;
    if (!started) {
      started = true;
      boost::json::object e;
      e["kind"] = "started";
      // A total of 0 is sent as null, for an unknown length.
      e["contentLength"] = total ? boost::json::value(total) : boost::json::value(nullptr);
      channel->send(std::move(e));
    }
    if (received > reported) {
      boost::json::object e;
      e["kind"] = "progress";
      e["chunkLength"] = received - reported;
      reported = received;
      channel->send(std::move(e));
    }
  });
  if (!bytes) return bytes.failure();
  if (channel) channel->send(progress_event("finished"));
  // Bytes are kept only after a download that succeeded.
  std::lock_guard lock(state.mutex);
  state.bytes = std::move(*bytes);
  return Done{};
}

Result<Done> install_kept(const Updater& updater, UpdaterService::State& state) {
  // Both are copied under the lock so the install runs unlocked.
  std::optional<Update> update;
  std::optional<std::string> bytes;
  {
    std::lock_guard lock(state.mutex);
    update = state.update;
    bytes = state.bytes;
  }
  if (!update || !bytes) return fail("There is no downloaded update to install.");
  return updater.install(*update, *bytes);
}

Task<void> run_updater(std::shared_ptr<const Updater> updater, std::shared_ptr<UpdaterService::State> state,
                       std::string command, std::shared_ptr<EventSender> channel, std::shared_ptr<Resolver> resolver) {
  // The captured shared pointers keep updater, state and channel alive on the blocking thread
  // after handle has returned.
  auto job = [updater, state, command, channel]() -> Result<boost::json::value> {
    if (command == "check") {
      auto found = updater->check();
      if (!found) return found.failure();
      std::lock_guard lock(state->mutex);
      state->update = *found;
      // A new check drops bytes of an earlier download, so "install" fails until the new update is
      // downloaded.
      state->bytes.reset();
      // found holds an optional update: none answers null.
      if (!*found) return boost::json::value(nullptr);
      return update_json(**found);
    }
    if (command == "download" || command == "download_and_install") {
      auto downloaded = download_into(*updater, *state, channel);
      if (!downloaded) return downloaded.failure();
      if (command == "download") return boost::json::value(nullptr);
    }
    // Reached by "install" and by a "download_and_install" whose download succeeded.
    auto installed = install_kept(*updater, *state);
    if (!installed) return installed.failure();
    return boost::json::value(nullptr);
  };
  auto outcome = co_await spawn_blocking(std::move(job));
  // This failure means the job threw (kWorkerFailed); the job's own failures travel inside the
  // outcome to answer.
  if (!outcome) {
    resolver->reject(boost::json::string(outcome.error()));
  } else {
    answer(resolver, *outcome);
  }
}

}  // namespace

bool UpdaterService::handle(ServiceCall call) {
  const auto& c = call.command;
  if (c != "check" && c != "download" && c != "install" && c != "download_and_install") return false;
  std::shared_ptr<EventSender> channel;
  // Progress is sent only when onEvent is a string and a webview is present; otherwise channel
  // stays null and download_into skips its events.
  if (const auto* text = call.args.if_contains("onEvent"); text && text->is_string() && call.webview) {
    channel = call.webview->channel(std::string(text->get_string()));
  }
  // The command is answered from the spawned task, after handle has returned.
  spawn(run_updater(updater_, state_, c, std::move(channel), call.resolver));
  return true;
}

}  // namespace quillora::shell
