/*
 * Builds the shell's rejection text for a bad argument, and reads a parameter that names a webview
 * event channel.
 */
#include "shell/args.hpp"

namespace quillora::shell {

// For example, command "scan", key "device" and reason "x" give "invalid args `device` for command
// `scan`: x".
std::string argument_rejection(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

Result<std::shared_ptr<EventSender>> channel_arg(const Call& call, std::string_view key) {
  auto text = arg<std::string>(call, key);
  if (!text) return text.failure();
  // No webview and an unknown channel name both give null, so both get the same rejection.
  std::shared_ptr<EventSender> sender = call.webview ? call.webview->channel(*text) : nullptr;
  if (!sender) {
    return fail(argument_rejection(call.command, key, "invalid value: a string that names no channel, expected a channel"));
  }
  return sender;
}

}  // namespace quillora::shell
