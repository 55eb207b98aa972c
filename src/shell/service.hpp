#pragma once
// The shell's own services that the page calls as "plugin:<service>|<command>".

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call.hpp"
#include "shell/gate.hpp"

namespace quillora::shell {

struct ServiceCall {
  std::string command;  // the command's name within its service, e.g. "fetch"
  boost::json::object args;
  std::vector<Scope> scopes;  // the scopes of the grants that let the call through
  std::shared_ptr<WebView> webview;
  std::shared_ptr<Resolver> resolver;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Takes the call when the service has the command (true: it will be answered).
  virtual bool handle(ServiceCall call) = 0;
};

}  // namespace quillora::shell
