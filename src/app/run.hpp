#pragma once

#include <functional>

#include "app/context.hpp"

namespace quillora {

// Starts the host: builds the application context, registers the shell's services, installs
// the command handler and runs the window's event loop until the window closes. A fatal
// failure writes to standard error and ends the process with status 101.
void run();

// The context function that start-up calls on its context thread.
using ContextFunction = std::function<app::Context()>;

// `run` with another context function, and an observer of finished page loads (both for test
// and benchmark programs; the observer may be empty).
void run_with(ContextFunction make_context, std::function<void()> on_page_loaded = {});

}  // namespace quillora
