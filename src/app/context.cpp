/*
 * Assembles the compiled-in application context: product texts, the `main` window settings and the
 * shell's window record taken from them, the content security policy, build and bundle values, the
 * updater service settings, package information, the access authority, the embedded web files and
 * the default icon. Constants that must parse, the version and the development-server address, are
 * checked here, so a bad constant throws std::logic_error during start-up. The web files receive
 * the same policy string stored in the config, and served pages extend that policy.
 */
#include "app/context.hpp"

#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <stdexcept>

#include "app/access.hpp"
#include "app/web_files.hpp"
#include "embedded/quillora_default_icon.hpp"
#include "embedded/quillora_web_files.hpp"

namespace quillora::app {
namespace {

// Unwraps a Result and turns its error text into a std::logic_error, since a failure here can only
// come from a wrong compiled-in constant.
template <class T>
T checked(Result<T> result) {
  if (!result) throw std::logic_error(result.error());
  return std::move(result).value();
}

// at and as_string throw when the setting is missing or is not a string, so a null text setting
// fails here instead of yielding an empty string.
std::string text(const boost::json::object& settings, std::string_view name) {
  return std::string(settings.at(name).as_string());
}

}  // namespace

// Every read uses at and as_*, so a missing key or a value of another JSON kind (for example a
// null or integer width) throws instead of falling back to a default.
shell::WindowSettings window_config(const boost::json::object& s) {
  shell::WindowSettings w;
  w.label = text(s, "label");
  w.url = text(s, "url");
  w.drag_drop_enabled = s.at("dragDropEnabled").as_bool();
  w.width = s.at("width").as_double();
  w.height = s.at("height").as_double();
  w.min_width = s.at("minWidth").as_double();
  w.min_height = s.at("minHeight").as_double();
  w.resizable = s.at("resizable").as_bool();
  w.maximizable = s.at("maximizable").as_bool();
  w.minimizable = s.at("minimizable").as_bool();
  w.closable = s.at("closable").as_bool();
  w.title = text(s, "title");
  w.focus = s.at("focus").as_bool();
  w.visible = s.at("visible").as_bool();
  w.decorations = s.at("decorations").as_bool();
  w.incognito = s.at("incognito").as_bool();
  w.zoom_hotkeys_enabled = s.at("zoomHotkeysEnabled").as_bool();
  w.background_throttling = text(s, "backgroundThrottling");
  return w;
}

Context generate_context() {
  Context context;
  Config& c = context.config;

  // The product's texts.
  c.product_name = config::kProductName;
  c.version = config::kVersion;
  c.identifier = config::kIdentifier;

  // The window `main`.
  c.main_window_settings = config::main_window_settings();
  // Derived from the stored settings, so the full record and the shell's record agree.
  c.window = window_config(c.main_window_settings);

  // The policy, then the security settings (their defaults are this build's values).
  c.content_security_policy = config::content_security_policy();

  // The build and bundle sections.
  c.build.dev_url = "http://localhost:3003";
  // Checked only for parsing as an absolute URI; a malformed constant stops start-up.
  if (!boost::urls::parse_absolute_uri(c.build.dev_url)) {
    throw std::logic_error("the development-server address does not parse");
  }
  c.build.frontend_dist = "../web";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  // The service settings.
  c.services.emplace("updater", config::updater_settings());

  // The package information.
  context.package.name = "Quillora";
  // The version text must parse as a semantic version; otherwise the parser's message becomes the
  // exception text.
  context.package.version = checked(shell::parse_semver(config::kVersion));
  context.package.authors = "Halvercomb";
  context.package.description = "Quillora \u2014 AI exam marking desktop app";
  context.package.internal_name = "quillora";

  // The access tables and the authority over them.
  context.authority = make_authority();

  // The parts together.
  context.files = std::make_shared<const EmbeddedWebFiles>(embedded::quillora_web_files(),
                                                           c.content_security_policy);
  using Pixels = embedded::quillora_default_icon;
  context.default_window_icon = shell::Icon{Pixels::rgba, Pixels::width, Pixels::height};
  // Nothing above changes the security section, so this copies its default, "direct".
  context.pattern = c.security.pattern;
  return context;
}

}  // namespace quillora::app
