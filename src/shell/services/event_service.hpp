#pragma once
// The "event" service: the page listens to named events on a channel of its own and emits
// events to its listeners; the host emits its own events (the window's resize) the same way.
//
//   listen {event, handler:<channel>}  → the listener's id; each event reaches the channel as
//                                         {"event":name,"id":listener id,"payload":value}
//   unlisten {event, eventId}          → null
//   emit {event, payload}              → null; every listener of the name gets it
//   emit_to {target, event, payload}   → null; as emit when the target is this window

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/service.hpp"

namespace quillora::shell {

// The event that the window sends when its size changes; payload {width, height} in pixels.
inline constexpr const char* kWindowResized = "window-resized";

// The events of files dragged onto the window from another application. Payload
// {paths, position}: the files' paths, and the pointer's {x, y} over the window's content in
// pixels; the drag's leaving carries null.
inline constexpr const char* kDragEntered = "window-drag-entered";
inline constexpr const char* kDragMoved = "window-drag-moved";
inline constexpr const char* kDragDropped = "window-drag-dropped";
inline constexpr const char* kDragLeft = "window-drag-left";

class EventService : public Service {
 public:
  // `window` is the name of the only window; emit_to reaches listeners only when the target
  // names it.
  explicit EventService(std::string window);
  std::string_view name() const override { return "event"; }
  bool handle(ServiceCall call) override;

  // Sends an event to every listener of its name (any thread). Listeners whose page has gone
  // are dropped.
  void emit(const std::string& event, const boost::json::value& payload);

 private:
  struct Listener {
    std::string event;
    std::shared_ptr<EventSender> channel;
  };
  std::string window_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace quillora::shell
