#include "app/config.hpp"

#include <boost/json/array.hpp>
#include <charconv>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/hosts.hpp"

namespace quillora::app::config {
namespace {

using boost::json::value;

std::string https(std::string_view host) { return "https://" + std::string(host); }
std::string https_subdomains(std::string_view domain) { return "https://*." + std::string(domain); }

std::string directive(std::string_view name, std::initializer_list<std::string> sources) {
  std::string out(name);
  for (const auto& s : sources) out += " " + s;
  return out;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers, none empty; numeric ones without leading zeros when asked.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view id = text.substr(start, end - start);
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
    }
    if (numeric_without_leading_zero && is_numeric(id) && id.size() > 1 && id[0] == '0') return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

boost::json::object main_window_settings() {
  const value absent = nullptr;
  const std::vector<std::pair<std::string_view, value>> settings = {
      {"label", "main"},
      {"create", true},
      {"url", "index.html"},
      {"userAgent", absent},
      {"dragDropEnabled", true},
      {"center", false},
      {"x", absent},
      {"y", absent},
      {"width", 1100.0},
      {"height", 720.0},
      {"minWidth", 800.0},
      {"minHeight", 600.0},
      {"maxWidth", absent},
      {"maxHeight", absent},
      {"preventOverflow", absent},
      {"resizable", true},
      {"maximizable", true},
      {"minimizable", true},
      {"closable", true},
      {"title", "Quillora"},
      {"fullscreen", false},
      {"focus", true},
      {"focusable", true},
      {"transparent", false},
      {"maximized", false},
      {"visible", true},
      {"decorations", true},
      {"alwaysOnBottom", false},
      {"alwaysOnTop", false},
      {"visibleOnAllWorkspaces", false},
      {"contentProtected", false},
      {"skipTaskbar", false},
      {"windowClassname", absent},
      {"theme", absent},
      {"titleBarStyle", "overlay"},
      {"trafficLightPosition", boost::json::object{{"x", 18.0}, {"y", 20.0}}},
      {"hiddenTitle", true},
      {"acceptFirstMouse", false},
      {"tabbingIdentifier", absent},
      {"additionalBrowserArgs", absent},
      {"shadow", true},
      {"windowEffects", absent},
      {"incognito", false},
      {"parent", absent},
      {"proxyUrl", absent},
      {"zoomHotkeysEnabled", false},
      {"browserExtensionsEnabled", false},
      {"useHttpsScheme", false},
      {"devtools", absent},
      {"backgroundColor", absent},
      {"backgroundThrottling", "disabled"},
      {"javascriptDisabled", false},
      {"allowLinkPreview", true},
      {"disableInputAccessoryView", false},
      {"dataDirectory", absent},
      {"dataStoreIdentifier", absent},
      {"scrollBarStyle", "default"},
      {"activityName", absent},
      {"createdByActivityName", absent},
      {"requestedBySceneIdentifier", absent},
      {"generalAutofillEnabled", true},
  };
  boost::json::object out;
  out.reserve(settings.size());
  for (const auto& [name, v] : settings) out.emplace(name, v);
  return out;
}

std::string content_security_policy() {
  const std::string self = "'self'", ipc = "ipc:", ipc_http(hosts::kIpcHttpOrigin);
  const std::string files = https(hosts::kFiles);
  const std::vector<std::string> directives = {
      directive("default-src", {self, ipc, ipc_http}),
      directive("connect-src",
                {self, ipc, ipc_http, std::string(hosts::kLocalDevelopmentApiOrigin), https(hosts::kApi),
                 https(hosts::kDevelopmentApi), https_subdomains(hosts::kCrashReportDomain), files,
                 https(hosts::kJobServiceApi), https_subdomains(hosts::kJobServiceDomain),
                 "wss://*." + std::string(hosts::kJobServiceDomain)}),
      directive("img-src", {self, "blob:", "data:", files, https_subdomains(hosts::kObjectStorageDomain)}),
      directive("frame-src", {files}),
      directive("style-src", {self, "'unsafe-inline'"}),
      directive("script-src", {self}),
      directive("font-src", {self, "data:"}),
  };
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

boost::json::object updater_settings() {
  return boost::json::object{
      {"endpoints", boost::json::array{https(hosts::kRelease) + "/quillora/latest.json"}},
      {"pubkey", kUpdaterPublicKey},
  };
}

Result<SemVer> parse_semver(std::string_view text) {
  const Failure invalid = fail("The version \"" + std::string(text) + "\" is not a semantic version.");
  SemVer v;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build, false)) return invalid;
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre_release, true)) return invalid;
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? core.find('.') : core.size();
    if (dot == std::string_view::npos || !parse_number(core.substr(0, dot), *parts[i])) return invalid;
    core = dot < core.size() ? core.substr(dot + 1) : std::string_view{};
  }
  return v;
}

}  // namespace quillora::app::config
