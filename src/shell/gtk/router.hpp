#pragma once
// Where a call from the page goes: the access gate first, then a service of the shell
// ("plugin:<service>|<command>") or the application's command handler.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call.hpp"
#include "shell/gate.hpp"
#include "shell/service.hpp"

namespace quillora::shell::gtk {

// A service of the shell that the page reaches with "plugin:<name>|<command>" calls. A call
// that the service does not take is answered with kServiceUnavailable.
using Service = shell::Service;

// A registered service whose commands this platform does not provide: every call is answered
// with kServiceUnavailable.
std::unique_ptr<Service> placeholder_service(std::string name);

inline constexpr const char* kServiceUnavailable = "The service command {} is not available on this platform.";
inline constexpr const char* kNotAllowed = "Command {} not allowed by ACL";
inline constexpr const char* kNotFound = "Command {} not found";

// The gate used when the context brings no access tables: the application's own commands
// pass for the window's own local page; everything else is refused.
class FallbackGate final : public Gate {
 public:
  Result<std::vector<Scope>> decide(std::string_view name, const Caller& caller) const override;
};

// Handles the application's own commands; false when the name matches none.
using CommandHandler = std::function<bool(Call)>;

class Router {
 public:
  Router(std::shared_ptr<const Gate> gate, std::vector<std::unique_ptr<Service>> services, CommandHandler handler);

  // Decides and starts one call. Every call is answered through its resolver: refused by the
  // gate, by a service, by the command handler, or with the not-found text.
  void route(Call call, const Caller& caller) const;

 private:
  std::shared_ptr<const Gate> gate_;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_;
};

}  // namespace quillora::shell::gtk
