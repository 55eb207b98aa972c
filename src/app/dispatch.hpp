#pragma once
// The command handler: finds a call's command by name and runs it.

#include <boost/json.hpp>
#include <span>
#include <string_view>

#include "shell/call.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::app {

// A command's body: reads its parameters from the call (in the command's order), does its work
// and answers a JSON value or one sentence.
using CommandBody = shell::Task<Result<boost::json::value>> (*)(shell::Call&);

struct Command {
  std::string_view name;
  CommandBody body;  // null for `greet`, which the dispatcher answers itself
};

// Every command, in the order in which the handler registers them.
std::span<const Command> commands();

// Takes one call. True when the call was taken and will be answered (already answered for
// `greet`); false when its name matches no command, and then nothing answers it.
bool dispatch_command(shell::Call call);

}  // namespace quillora::app
