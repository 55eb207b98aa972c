/*
 * Routes each incoming call by name through a fixed table of commands. `greet` is answered at once
 * on the calling thread; every other command's body runs as a spawned coroutine whose Result
 * resolves the call with a JSON value or rejects it with the error sentence. A name that matches
 * no entry returns false and leaves the call unanswered.
 */
#include "app/dispatch.hpp"

#include <array>

#include "folder/commands.hpp"
#include "print/commands.hpp"
#include "scanner/commands.hpp"
#include "scanner/page_upright.hpp"
#include "shell/args.hpp"
#include "shell/runtime.hpp"

namespace quillora::app {
namespace {

// dispatch_command stops at the first match, so names must be unique; only `greet` has a null
// body, and a null body is what sends a call to greet.
constexpr std::array kCommands{
    Command{"greet", nullptr},
    Command{"print_pdf", print::print_pdf},
    Command{"print_page", print::print_page},
    Command{"print_restart", print::print_restart},
    Command{"print_cancel", print::print_cancel},
    Command{"print_jobs", print::print_jobs},
    Command{"print_printers", print::print_printers},
    Command{"scanner_probe", folder::scanner_probe},
    Command{"folder_take", folder::folder_take},
    Command{"folder_pick", folder::folder_pick},
    Command{"page_upright", scanner::page_upright},
    Command{"scanner_scan", scanner::scanner_scan},
    Command{"scanner_list", scanner::scanner_list},
};

// Takes the call by value so that it stays alive inside the coroutine after dispatch_command has
// returned.
shell::Task<void> run_command(CommandBody body, shell::Call call) {
  auto outcome = co_await body(call);
  if (outcome) {
    call.resolver->resolve(std::move(*outcome));
  } else {
    call.resolver->reject(boost::json::string(outcome.error()));
  }
}

// A missing or mistyped "name" argument rejects the call with the argument reader's message.
void greet(shell::Call& call) {
  auto name = shell::arg<std::string>(call, "name");
  if (!name) {
    call.resolver->reject(boost::json::string(name.error()));
    return;
  }
  call.resolver->resolve(boost::json::string("Hello, " + *name + "! Quillora is wired up."));
}

}  // namespace

std::span<const Command> commands() { return kCommands; }

bool dispatch_command(shell::Call call) {
  for (const auto& command : kCommands) {
    if (command.name != call.command) continue;
    if (!command.body) {
      greet(call);
    } else {
      // The call is moved into the coroutine, so it must not be used after this line.
      shell::spawn(run_command(command.body, std::move(call)));
    }
    return true;
  }
  return false;
}

}  // namespace quillora::app
