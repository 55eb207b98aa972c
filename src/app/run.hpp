#pragma once

namespace quillora {

// Starts the host: builds the application context, registers the shell's services, installs
// the command handler and runs the window's event loop until the window closes. A fatal
// failure writes to standard error and ends the process with status 101.
void run();

}  // namespace quillora
