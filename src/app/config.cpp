/*
 * Supplies fixed configuration for the shell: the main window's settings as a JSON object, the
 * Content Security Policy for served pages, and the updater's endpoint and public key. Host names
 * come from the hosts header, so each origin is written in one place. Two helpers build https
 * origins and one builds a directive string from a name and its sources.
 */
#include "app/config.hpp"

#include <boost/json/array.hpp>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/hosts.hpp"

namespace quillora::app::config {
namespace {

using boost::json::value;

std::string https(std::string_view host) { return "https://" + std::string(host); }
std::string https_subdomains(std::string_view domain) { return "https://*." + std::string(domain); }

// Joins with single spaces: directive("font-src", {"'self'", "data:"}) gives "font-src 'self'
// data:".
std::string directive(std::string_view name, std::initializer_list<std::string> sources) {
  std::string out(name);
  for (const auto& s : sources) out += " " + s;
  return out;
}

}  // namespace

boost::json::object main_window_settings() {
  // JSON null; keys given this value appear explicitly as null rather than being left out.
  const value absent = nullptr;
  // A vector of pairs keeps the listed order, which the object keeps on insertion.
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
  // emplace leaves an existing key unchanged, so if a name were listed twice, its first value
  // would remain.
  for (const auto& [name, v] : settings) out.emplace(name, v);
  return out;
}

std::string content_security_policy() {
  // ipc_http is built from a string_view, since std::string has no implicit conversion from one.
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
  // Directives are joined with "; " and no trailing separator.
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

boost::json::object updater_settings() {
  // The single endpoint is the release host followed by "/quillora/latest.json".
  return boost::json::object{
      {"endpoints", boost::json::array{https(hosts::kRelease) + "/quillora/latest.json"}},
      {"pubkey", kUpdaterPublicKey},
  };
}

}  // namespace quillora::app::config
