/*
 * Builds, once, the command access tables from a compiled-in catalogue of service permissions and
 * the list of permissions granted to the window `main`, then enforces them through a gate.
 * make_catalogue expands each service row into allow- and deny- permissions plus a default set,
 * and compose feeds the granted list through Composer, which resolves sets recursively into
 * per-command grants and attaches a numbered address scope to the HTTP grants. tables() keeps the
 * result in a function-local static. Authority reads it by reference on every decision, returning
 * the scopes of all matching allow grants, or failing when none allows or any deny matches.
 */
#include "app/access.hpp"

#include <array>
#include <string_view>

#include "app/hosts.hpp"
#include "shell/scope.hpp"

namespace quillora::app::access {
namespace {

// The services' permission catalogue, one row per service: its commands, the commands of its
// default set ("*": every command), and extra permission names that stand for one command
// ("ask:message": "allow-ask" and "deny-ask" name `message`). The extras join the default set.
struct ServiceRow {
  // Service identifier, used as the catalogue key and as the prefix of permission references such
  // as "core:window:allow-center".
  std::string_view id;
  // Space-separated command names, written with underscores.
  std::string_view commands;
  std::string_view defaults;
  // Space-separated "name:command" pairs; empty for most rows, so they add nothing.
  std::string_view extras = {};
};

// Permission names are dashed forms of these commands, so `set_always_on_top` yields
// "allow-set-always-on-top" and "deny-set-always-on-top".
constexpr std::array<ServiceRow, 13> kServices{{
    {"core:app",
     "app_hide app_show bundle_type data_store_identifiers default_window_icon identifier name "
     "register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "shell_version supports_multiple_windows version",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
     "shell_version version"},
    {"core:event", "emit emit_to listen unlisten", "*"},
    {"core:image", "from_bytes from_path new rgba size", "*"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "*"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory", "*"},
    {"core:resources", "close", "*"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "*"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize set_webview_background_color "
     "set_webview_focus set_webview_position set_webview_size set_webview_zoom webview_close "
     "webview_hide webview_position webview_show webview_size",
     "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position destroy "
     "get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top "
     "is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible maximize minimize monitor_from_point "
     "outer_position outer_size primary_monitor request_user_attention scale_factor "
     "scene_identifier set_always_on_bottom set_always_on_top set_background_color "
     "set_badge_count set_badge_label set_closable set_content_protected set_cursor_grab "
     "set_cursor_icon set_cursor_position set_cursor_visible set_decorations set_effects "
     "set_enabled set_focus set_focusable set_fullscreen set_icon set_ignore_cursor_events "
     "set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon set_position "
     "set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size "
     "set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
     "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title "
     "toggle_maximize unmaximize unminimize",
     "activity_name available_monitors current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
     "outer_size primary_monitor scale_factor scene_identifier theme title"},
    {"dialog", "message open save", "*", "ask:message confirm:message"},
    {"http", "fetch fetch_cancel fetch_send fetch_read_body fetch_cancel_body", "*"},
    {"process", "exit restart", "*"},
    {"updater", "check download download_and_install install", "*"},
}};

// The core manifest holds no permissions of its own; its default set names these.
constexpr std::string_view kCoreDefault =
    "core:path:default core:event:default core:window:default core:webview:default "
    "core:app:default core:image:default core:resources:default core:menu:default "
    "core:tray:default";

// What this application grants the window `main`, in order. The HTTP entry carries the address
// scope of the job service.
struct CapabilityEntry {
  std::string_view permission;
  bool job_service_scope = false;
};

constexpr std::array<CapabilityEntry, 15> kCapability{{
    {"core:default"},
    {"core:window:allow-center"},
    {"core:window:allow-close"},
    {"core:window:allow-minimize"},
    {"core:window:allow-set-maximizable"},
    {"core:window:allow-set-resizable"},
    {"core:window:allow-set-size"},
    {"core:window:allow-start-dragging"},
    {"core:window:allow-toggle-maximize"},
    {"core:window:allow-unmaximize"},
    {"core:window:allow-is-maximized"},
    {"core:webview:allow-print"},
    {"http:default", true},
    {"process:default"},
    {"updater:default"},
}};

// Every grant names only this window, so calls from any other window match no grant and fail.
constexpr std::string_view kWindow = "main";

// Splits on single spaces, skipping empty pieces: for "a  b", the second space gives end == 0 and
// is dropped, and the final "b" is taken whole at npos. Empty text yields an empty vector.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find(' ');
    if (end != 0) out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Only the permission name is dashed; the command list and the table key keep the underscores.
std::string dashed(std::string command) {
  for (auto& c : command) {
    if (c == '_') c = '-';
  }
  return command;
}

std::map<std::string, Manifest, std::less<>> make_catalogue() {
  std::map<std::string, Manifest, std::less<>> catalogue;
  // The "core" manifest has a set and no permissions, so each member carries its full service
  // prefix and resolves in its own manifest.
  catalogue["core"].sets["default"] = words(kCoreDefault);
  for (const auto& row : kServices) {
    auto& manifest = catalogue[std::string(row.id)];
    auto& defaults = manifest.sets["default"];
    // Extras enter the default set before the row's own commands: for dialog it becomes allow-ask,
    // allow-confirm, allow-message, allow-open, allow-save.
    for (const auto& extra : words(row.extras)) {
      const auto colon = extra.find(':');
      const auto name = extra.substr(0, colon);
      const auto command = extra.substr(colon + 1);
      manifest.permissions["allow-" + name] = {command};
      manifest.permissions["deny-" + name] = {command};
      defaults.push_back("allow-" + name);
    }
    for (const auto& command : words(row.commands)) {
      manifest.permissions["allow-" + dashed(command)] = {command};
      manifest.permissions["deny-" + dashed(command)] = {command};
    }
    // "*" puts every command of the row into the default set; otherwise only the listed ones.
    for (const auto& command : words(row.defaults == "*" ? row.commands : row.defaults)) {
      defaults.push_back("allow-" + dashed(command));
    }
  }
  return catalogue;
}

// Composes the command tables from the granted permissions: each permission adds one grant to
// every command it names (a set adds those of its members, in order), so a command granted
// twice has two grants.
class Composer {
 public:
  explicit Composer(Tables& tables) : tables_(tables) {}

  // Splits at the last colon: "core:window:allow-center" gives service "core:window" and name
  // "allow-center", while "core:default" gives "core" and "default". An unknown service makes at()
  // throw.
  void grant(std::string_view ref, const std::optional<shell::Scope>& scope) {
    const auto colon = ref.rfind(':');
    const auto service = ref.substr(0, colon);
    const auto name = ref.substr(colon + 1);
    const auto& manifest = tables_.catalogue.at(std::string(service));
    // A set is checked before a permission of the same name, and the scope passes down, so every
    // member of "http:default" carries the job-service scope.
    if (const auto set = manifest.sets.find(name); set != manifest.sets.end()) {
      for (const auto& member : set->second) {
        // A member without its service prefix belongs to the same manifest.
        grant(member.find(':') == std::string::npos ? std::string(service) + ":" + member : member, scope);
      }
      return;
    }
    // An unknown permission is a fault of the compiled-in data: at() throws, and start-up ends.
    const auto& commands = manifest.permissions.at(std::string(name));
    // Any "deny-" name fills the denied table; the granted list here names only allow permissions
    // and sets.
    auto& table = name.starts_with("deny-") ? tables_.denied : tables_.allowed;
    // Drops the "core:" prefix, so "core:window" keys as "plugin:window|center" while "http" stays
    // "plugin:http|fetch".
    const auto plugin = service.starts_with("core:") ? service.substr(5) : service;
    for (const auto& command : commands) {
      Grant grant;
      grant.windows = {std::string(kWindow)};
      if (scope) {
        // Each scoped grant gets a fresh id and its own copy of the scope; the five HTTP commands
        // thus hold ids 1 to 5, each with the same allow list.
        grant.scope = next_scope_++;
        tables_.scopes[*grant.scope] = *scope;
      }
      table["plugin:" + std::string(plugin) + "|" + command].push_back(std::move(grant));
    }
  }

 private:
  Tables& tables_;
  // Shared by all grant calls of one compose, so scope ids are unique within the tables.
  std::uint64_t next_scope_ = 1;
};

// Allows the job-service API host and any subdomain of the job-service domain, both over https
// with any path.
shell::Scope job_service_scope() {
  shell::Scope scope;
  scope.allow = {"https://" + std::string(hosts::kJobServiceApi) + "/*",
                 "https://*." + std::string(hosts::kJobServiceDomain) + "/*"};
  return scope;
}

Tables compose() {
  Tables tables;
  tables.catalogue = make_catalogue();
  Composer composer(tables);
  // Order follows kCapability; a command reached twice, such as is_maximized through
  // core:window:default and core:window:allow-is-maximized, ends with two grants.
  for (const auto& entry : kCapability) {
    composer.grant(entry.permission, entry.job_service_scope ? std::optional(job_service_scope()) : std::nullopt);
  }
  return tables;
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view name) {
  for (const auto& pattern : patterns) {
    if (shell::glob_match(pattern, name)) return true;
  }
  return false;
}

// The grants of `name` in the table that match the caller.
std::vector<const Grant*> matching(const CommandTable& table, std::string_view name, const shell::Caller& caller) {
  // Holds pointers into the table, so the result is valid only while the tables live.
  std::vector<const Grant*> kept;
  const auto found = table.find(name);
  if (found == table.end()) return kept;
  for (const auto& grant : found->second) {
    // Every grant is for local pages; a grant for remote pages is never matched.
    if (!grant.local || !caller.local) continue;
    // Either a window or a web-view pattern suffices; grants here fill only windows.
    if (any_glob(grant.windows, caller.window) || any_glob(grant.webviews, caller.webview)) kept.push_back(&grant);
  }
  return kept;
}

class Authority final : public shell::Gate {
 public:
  explicit Authority(const Tables& tables) : tables_(tables) {}

  // Checks run in order: channel data, unguarded application commands, then allow and deny tables.
  // Scopes are returned only for service commands that pass.
  Result<std::vector<shell::Scope>> decide(std::string_view name, const shell::Caller& caller) const override {
    std::vector<shell::Scope> scopes;
    // Channel data belongs to a call that passed the gate; only the local page receives it.
    if (name == shell::kChannelFetchCommand && caller.local) return scopes;
    const bool service = name.starts_with("plugin:");
    // application_acl stays false in compose, so any command without the "plugin:" prefix passes
    // for a local caller with no scopes.
    if (!service && !tables_.application_acl && caller.local) return scopes;
    const auto kept = matching(tables_.allowed, name, caller);
    // Deny wins: one matching deny grant fails the call even when allow grants match.
    if (kept.empty() || !matching(tables_.denied, name, caller).empty()) {
      return fail("Command " + std::string(name) + " not allowed by ACL");
    }
    for (const auto* grant : kept) {
      // Unscoped grants add nothing, so an allowed command may return an empty list;
      // plugin:http|fetch returns its one job-service scope.
      if (grant->scope) scopes.push_back(tables_.scopes.at(*grant->scope));
    }
    return scopes;
  }

 private:
  const Tables& tables_;
};

}  // namespace

const Tables& tables() {
  // Initialised on first call, with the language making that initialisation thread-safe; if
  // compose throws, the exception reaches the caller and a later call builds again.
  static const Tables built = compose();
  return built;
}

}  // namespace quillora::app::access

namespace quillora::app {

std::shared_ptr<const shell::Gate> make_authority() {
  // The authority keeps a reference to the static tables, which live until program exit, so the
  // gate may be held for any length of time.
  return std::make_shared<const access::Authority>(access::tables());
}

}  // namespace quillora::app
