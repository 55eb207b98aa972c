/*
 * Sends each page call down one path: the gate decides first and a refusal is rejected at once;
 * "plugin:" names go to the service of that name; other names go to the test hooks, then to the
 * application's handler. Whichever way it takes, the call is answered through the resolver held at
 * the start, with a not-found or unavailable text when nothing takes it.
 */
#include "shell/gtk/router.hpp"

#include "shell/gtk/test_hooks.hpp"
#include "shell/text.hpp"

namespace quillora::shell::gtk {
namespace {

constexpr std::string_view kServicePrefix = "plugin:";

class PlaceholderService final : public Service {
 public:
  explicit PlaceholderService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Declining every call makes the router answer it with kServiceUnavailable.
  bool handle(ServiceCall) override { return false; }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Service> placeholder_service(std::string name) {
  return std::make_unique<PlaceholderService>(std::move(name));
}

Result<std::vector<Scope>> FallbackGate::decide(std::string_view name, const Caller& caller) const {
  // Only a local caller passes, and only for names without the service prefix, with no scopes;
  // anything else is refused with kNotAllowed.
  if (caller.local && !name.starts_with(kServicePrefix)) return std::vector<Scope>{};
  return fail(format_sentence(kNotAllowed, name));
}

Router::Router(std::shared_ptr<const Gate> gate, std::vector<std::unique_ptr<Service>> services,
               CommandHandler handler)
    : gate_(gate ? std::move(gate) : std::make_shared<FallbackGate>()),
      services_(std::move(services)),
      handler_(std::move(handler)) {}

void Router::route(Call call, const Caller& caller) const {
  // The resolver is copied before the call is moved away, so it can still answer a call that no
  // one took.
  auto resolver = call.resolver;
  auto decision = gate_->decide(call.command, caller);
  if (!decision) {
    resolver->reject(boost::json::string(decision.error()));
    return;
  }
  std::string_view name = call.command;
  if (name.starts_with(kServicePrefix)) {
    // "plugin:<service>|<command>"
    name.remove_prefix(kServicePrefix.size());
    // For "plugin:fs|read", name is "fs|read" at this point, bar is 2, the service is "fs" and its
    // command "read".
    const auto bar = name.find('|');
    if (bar != std::string_view::npos) {
      const auto service_name = name.substr(0, bar);
      for (const auto& service : services_) {
        if (service->name() != service_name) continue;
        ServiceCall service_call{std::string(name.substr(bar + 1)), std::move(call.args), std::move(*decision),
                                 std::move(call.webview), resolver};
        // Only the first service of that name is asked; if it declines, the loop stops and the
        // call is rejected below.
        if (service->handle(std::move(service_call))) return;
        break;
      }
    }
    // Also reached without a bar or without a matching service; the text names the whole command.
    resolver->reject(boost::json::string(format_sentence(kServiceUnavailable, call.command)));
    return;
  }
  // The name is copied because the call is moved into the handler.
  const std::string command = call.command;
  if (run_test_command(call)) return;
  // The handler drops its share of a call that it does not take; the resolver kept above
  // answers it.
  if (handler_ && handler_(std::move(call))) return;
  resolver->reject(boost::json::string(format_sentence(kNotFound, command)));
}

}  // namespace quillora::shell::gtk
