#pragma once
// The application context: everything the application is configured with, compiled in.

#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config.hpp"
#include "shell/services/semver.hpp"
#include "shell/gate.hpp"
#include "shell/web_files.hpp"
#include "shell/window_settings.hpp"

namespace quillora::app {

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;  // allowed paths
};

struct SecurityConfig {
  std::optional<std::string> development_content_security_policy;  // absent
  bool freeze_prototype = false;
  // The shell adds the page's hashes and nonces to the policy of served pages (switched off
  // for no directive).
  bool add_hashes_and_nonces = true;
  AssetProtocol asset_protocol;
  std::string pattern = "direct";               // the messaging pattern
  std::vector<std::string> inline_capabilities;  // none: the access tables are built apart
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers: none
};

// Build-time values only: they have no effect at run time.
struct BuildConfig {
  std::string dev_url;        // the development server, on the loopback interface
  std::string frontend_dist;  // the folder of the built web interface
};

// Packaging values only: they have no effect at run time.
struct BundleConfig {
  bool active = true;
  std::string targets = "all";
  std::vector<std::string> icons;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;  // absent
  // The window `main`: all of its settings in declared order (absent ones null) ...
  boost::json::object main_window_settings;
  // ... and the ones the shell applies, taken from them.
  shell::WindowSettings window;
  std::string content_security_policy;
  SecurityConfig security;
  bool tray_icon = false;                // absent
  bool private_window_interface = false;  // off
  bool inject_global_script = false;     // the web interface carries its own calling code
  // Service settings by service name: only "updater".
  boost::json::object services;
  BuildConfig build;
  BundleConfig bundle;
};

struct PackageInfo {
  std::string name;
  shell::SemVer version;
  std::string authors;
  std::string description;
  std::string internal_name;
};

struct Context {
  Config config;
  std::shared_ptr<const shell::WebFiles> files;
  shell::Icon default_window_icon;
  std::optional<shell::Icon> app_icon;  // absent
  PackageInfo package;
  std::string pattern;  // the messaging pattern, "direct"
  // The access tables; built by the access-rule tables, null until they are wired in here.
  std::shared_ptr<const shell::Gate> authority;
  std::vector<std::string> page_scripts;  // none
};

// Reads the shell's window record out of the full settings; throws when one is missing.
shell::WindowSettings window_config(const boost::json::object& settings);

// Assembles the context. Called once, by start-up, on the context thread. Ends abnormally (an
// exception) only if a compiled-in constant fails to parse.
Context generate_context();

}  // namespace quillora::app
