#pragma once
// Reading a command's parameters from its call, with the shell's rejection texts.

#include <memory>
#include <string>
#include <string_view>

#include "shell/call.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace quillora::shell {

// The shell's text for an argument that is missing or unreadable.
std::string argument_rejection(std::string_view command, std::string_view key, std::string_view reason);

// Reads parameter `key` of the call as T.
template <class T>
Result<T> arg(const Call& call, std::string_view key) {
  const auto* found = call.args.if_contains(key);
  if (!found) {
    return fail(argument_rejection(call.command, key,
                                   "command " + call.command + " missing required key " + std::string(key)));
  }
  auto value = json::read<T>(*found);
  if (!value) return fail(argument_rejection(call.command, key, value.error()));
  return value;
}

// Reads parameter `key` as the sending end of the page's event channel.
Result<std::shared_ptr<EventSender>> channel_arg(const Call& call, std::string_view key);

}  // namespace quillora::shell
