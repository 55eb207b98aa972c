#pragma once
// Files dragged onto the window from other applications. The shell takes every such drag, so
// the web view never sees it (it would navigate to a dropped file, and the application's page
// would be gone); the page learns of the drag through the event service (kDragEntered,
// kDragMoved, kDragDropped, kDragLeft). Drags that start inside the page stay with the web
// view, which handles them as any page expects.

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/services/event_service.hpp"

namespace quillora::shell::gtk {

// Takes the drags from other applications over `view` and reports them to `events` for as
// long as the view lives. Main thread only.
void take_file_drops(WebKitWebView* view, std::shared_ptr<EventService> events);

}  // namespace quillora::shell::gtk
