/*
 * Keeps a map of numbered listeners, each an event name and a page channel, behind one mutex.
 * listen adds one and answers its number. unlisten removes a listener only when its event name
 * matches too. emit and emit_to send a message to each listener of a name. Every page command
 * first checks the event name with event_of, which refuses the call itself, so handle only has to
 * return. Sends happen outside the lock, and listeners whose channel refuses a message are erased
 * afterwards.
 */
#include "shell/services/event_service.hpp"

#include <vector>

namespace quillora::shell {
namespace {

constexpr const char* kBadEventName =
    "An event name may hold only letters, digits and the characters '-', '/', ':' and '_', and not be empty.";

// Accepts only ASCII letters, digits and '-', '/', ':', '_': "window-resized" passes, while "a b"
// and "" fail.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void refuse(const ServiceCall& call, std::string sentence) { call.resolver->reject(boost::json::string(sentence)); }

// The event name of a call, or null after refusing the call.
const boost::json::string* event_of(const ServiceCall& call) {
  const auto* value = call.args.if_contains("event");
  if (!value || !value->is_string() || !valid_event_name(value->get_string())) {
    refuse(call, kBadEventName);
    return nullptr;
  }
  return &value->get_string();
}

// The window a target names: a text, or an object with a `label`; absent means any.
std::string target_label(const boost::json::value* target) {
  if (!target || target->is_null()) return {};
  if (target->is_string()) return std::string(target->get_string());
  if (const auto* object = target->if_object()) {
    if (const auto* label = object->if_contains("label"); label && label->is_string()) {
      return std::string(label->get_string());
    }
  }
  return {};
}

}  // namespace

EventService::EventService(std::string window) : window_(std::move(window)) {}

void EventService::emit(const std::string& event, const boost::json::value& payload) {
  // The matching listeners are copied under the lock so that no channel send runs while mutex_ is
  // held.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<EventSender>>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event == event) targets.emplace_back(id, listener.channel);
    }
  }
  std::vector<std::uint64_t> gone;
  for (const auto& [id, channel] : targets) {
    boost::json::object message;
    message["event"] = event;
    message["id"] = id;
    message["payload"] = payload;
    // A send that answers false means the page is gone; its id is collected and erased under the
    // lock below.
    if (!channel->send(std::move(message))) gone.push_back(id);
  }
  if (gone.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto id : gone) listeners_.erase(id);
}

bool EventService::handle(ServiceCall call) {
  const auto& c = call.command;
  if (c == "listen") {
    const auto* event = event_of(call);
    if (!event) return true;
    const auto* handler = call.args.if_contains("handler");
    std::shared_ptr<EventSender> channel;
    if (handler && handler->is_string() && call.webview) {
      channel = call.webview->channel(std::string(handler->get_string()));
    }
    if (!channel) {
      refuse(call, "The listener needs a channel to receive its events.");
      return true;
    }
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      // Ids start at 1 and grow by one per listen, so a removed listener's number is not handed
      // out again.
      id = next_id_++;
      listeners_[id] = Listener{std::string(*event), std::move(channel)};
    }
    call.resolver->resolve(id);
  } else if (c == "unlisten") {
    const auto* event = event_of(call);
    if (!event) return true;
    const auto* id = call.args.if_contains("eventId");
    if (!id || !(id->is_uint64() || id->is_int64())) {
      refuse(call, "The listener to remove is named by its number in `eventId`.");
      return true;
    }
    const auto number = id->is_uint64() ? id->get_uint64() : static_cast<std::uint64_t>(id->get_int64());
    {
      std::lock_guard lock(mutex_);
      const auto found = listeners_.find(number);
      // A number whose listener has another event name is left alone, and an unknown number is no
      // error: the call still resolves with null.
      if (found != listeners_.end() && found->second.event == *event) listeners_.erase(found);
    }
    call.resolver->resolve(nullptr);
  } else if (c == "emit" || c == "emit_to") {
    const auto* event = event_of(call);
    if (!event) return true;
    const auto* payload = call.args.if_contains("payload");
    // Plain emit gets an empty target, which reaches every listener here; emit_to naming another
    // window resolves with null and sends nothing.
    const auto target = c == "emit_to" ? target_label(call.args.if_contains("target")) : std::string();
    const std::string name(*event);
    const boost::json::value value = payload ? *payload : boost::json::value(nullptr);
    if (target.empty() || target == window_) emit(name, value);
    call.resolver->resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace quillora::shell
