#pragma once
// The access gate: which calls the page may make.

#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace quillora::shell {

// Who made a call.
struct Caller {
  bool local = false;    // the main frame of a page served from the embedded files
  std::string window;    // the calling window's name, "main"
  std::string webview;   // the calling web view's name
};

// The address patterns of a grant's scope, as given in the tables ("https://*.example/*").
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The shell's internal command through which the page fetches the queued data of a channel
// that a call of its own opened. The gate lets it through from local pages without the tables.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

class Gate {
 public:
  virtual ~Gate() = default;
  // Decides one call by its full name ("plugin:window|close", or an application command such
  // as "scanner_list"). Success carries the scopes of the kept grants (none for application
  // commands); refusal is "Command {} not allowed by ACL" with the name.
  virtual Result<std::vector<Scope>> decide(std::string_view name, const Caller& caller) const = 0;
};

}  // namespace quillora::shell
