/*
 * Checks the compiled access tables and the authority built from them. kGranted is the single
 * expected list of page-callable commands; the table tests compare the allowed keys, their grants
 * to window main, the five HTTP fetch scopes and the permission catalogue's counts and allow/deny
 * naming against fixed values. The Authority tests then call decide on exact names, near misses
 * and callers from other windows or navigated-away pages, and check the fetch scope against URLs
 * through check_url.
 */
#include "app/access.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/hosts.hpp"
#include "shell/scope.hpp"

namespace quillora::app {
namespace {

using access::Grant;
using access::tables;

// The commands the page may call, by service.
const std::map<std::string, std::string> kGranted{
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows shell_version "
     "version"},
    {"event", "emit emit_to listen unlisten"},
    {"http", "fetch fetch_cancel fetch_cancel_body fetch_read_body fetch_send"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"process", "exit restart"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater", "check download download_and_install install"},
    {"webview", "get_all_webviews internal_toggle_devtools print webview_position webview_size"},
    {"window",
     "activity_name available_monitors center close current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
     "minimize monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier "
     "set_maximizable set_resizable set_size start_dragging theme title toggle_maximize unmaximize"},
};

// Splits each service's space-separated list into keys of the form "plugin:<service>|<command>";
// e.g. "process" gives plugin:process|exit and plugin:process|restart.
std::set<std::string> granted_keys() {
  std::set<std::string> keys;
  for (const auto& [service, commands] : kGranted) {
    std::istringstream words(commands);
    for (std::string command; words >> command;) keys.insert("plugin:" + service + "|" + command);
  }
  return keys;
}

TEST(AccessTables, AllowedKeys) {
  std::set<std::string> keys;
  std::map<std::string, int> per_service;
  for (const auto& [key, grants] : tables().allowed) {
    keys.insert(key);
    // Offset 7 skips "plugin:", so "plugin:http|fetch" is counted under "http".
    ++per_service[key.substr(7, key.find('|') - 7)];
  }
  EXPECT_EQ(keys, granted_keys());
  // 113 is the sum of the per-service counts below: 8+4+5+5+22+8+2+1+12+4+5+37.
  EXPECT_EQ(keys.size(), 113u);
  const std::map<std::string, int> counts{{"app", 8},  {"event", 4},      {"http", 5},  {"image", 5},
                                          {"menu", 22}, {"path", 8},      {"process", 2}, {"resources", 1},
                                          {"tray", 12}, {"updater", 4},   {"webview", 5}, {"window", 37}};
  EXPECT_EQ(per_service, counts);
  // The catalogue below does list dialog permissions, but no dialog command reaches the allowed
  // table.
  EXPECT_EQ(per_service.count("dialog"), 0u);
}

TEST(AccessTables, Grants) {
  // The scope ids run 1 to 5 in this order, which is not the alphabetical order of the command
  // names.
  const std::map<std::string, std::uint64_t> scope_ids{{"plugin:http|fetch", 1},
                                                       {"plugin:http|fetch_cancel", 2},
                                                       {"plugin:http|fetch_send", 3},
                                                       {"plugin:http|fetch_read_body", 4},
                                                       {"plugin:http|fetch_cancel_body", 5}};
  for (const auto& [key, grants] : tables().allowed) {
    Grant expected;
    expected.windows = {"main"};
    if (auto id = scope_ids.find(key); id != scope_ids.end()) expected.scope = id->second;
    // is_maximized is the one key listed twice, with identical grants;
    // IsMaximizedBehavesAsOneGrant shows how decide treats that.
    const std::size_t count = key == "plugin:window|is_maximized" ? 2 : 1;
    EXPECT_EQ(grants, std::vector<Grant>(count, expected)) << key;
  }
  // No denied entries and no application-level ACL, so allowed alone decides.
  EXPECT_TRUE(tables().denied.empty());
  EXPECT_FALSE(tables().application_acl);
}

TEST(AccessTables, HttpScopes) {
  const std::vector<std::string> allow{"https://" + std::string(hosts::kJobServiceApi) + "/*",
                                       "https://*." + std::string(hosts::kJobServiceDomain) + "/*"};
  // One scope per fetch command, keyed 1 to 5; all five share the same allow list: https to the
  // job service API host, or to any subdomain of the job service domain.
  ASSERT_EQ(tables().scopes.size(), 5u);
  std::uint64_t id = 1;
  for (const auto& [key, scope] : tables().scopes) {
    EXPECT_EQ(key, id++);
    EXPECT_EQ(scope.allow, allow);
    EXPECT_TRUE(scope.deny.empty());
  }
}

TEST(AccessTables, Catalogue) {
  const auto& catalogue = tables().catalogue;
  // Every count is even because each allow- permission has a deny- twin; the counts add up to the
  // 358 checked below.
  const std::map<std::string, std::size_t> counts{
      {"core", 0},         {"core:app", 30},     {"core:event", 8}, {"core:image", 10}, {"core:menu", 44},
      {"core:path", 16},   {"core:resources", 2}, {"core:tray", 24}, {"core:webview", 36}, {"core:window", 156},
      {"dialog", 10},      {"http", 10},          {"process", 4},    {"updater", 8}};
  std::size_t total = 0;
  for (const auto& [id, manifest] : catalogue) {
    ASSERT_TRUE(counts.contains(id)) << id;
    EXPECT_EQ(manifest.permissions.size(), counts.at(id)) << id;
    total += manifest.permissions.size();
    EXPECT_EQ(manifest.sets.size(), 1u) << id;
    EXPECT_TRUE(manifest.sets.contains("default")) << id;
    for (const auto& [name, commands] : manifest.permissions) {
      ASSERT_EQ(commands.size(), 1u) << id << " " << name;
      const bool allow = name.starts_with("allow-");
      ASSERT_TRUE(allow || name.starts_with("deny-")) << name;
      // Its twin of the other kind names the same command.
      const auto twin = (allow ? "deny-" : "allow-") + name.substr(allow ? 6 : 5);
      ASSERT_TRUE(manifest.permissions.contains(twin)) << id << " " << name;
      EXPECT_EQ(manifest.permissions.at(twin), commands);
      std::string dashed = commands[0];
      // Underscores become dashes so the command can be compared with the permission's suffix:
      // set_title matches "set-title".
      for (auto& c : dashed) c = c == '_' ? '-' : c;
      if (name.substr(allow ? 6 : 5) != dashed) {
        // Only the dialog service has permissions that name another command.
        EXPECT_EQ(id, "dialog");
        EXPECT_EQ(commands[0], "message") << name;
      }
    }
  }
  EXPECT_EQ(catalogue.size(), 14u);
  EXPECT_EQ(total, 358u);
  EXPECT_TRUE(catalogue.at("dialog").permissions.contains("allow-ask"));
  EXPECT_TRUE(catalogue.at("dialog").permissions.contains("deny-confirm"));
  const std::vector<std::string> core_default{
      "core:path:default",  "core:event:default", "core:window:default", "core:webview:default",
      "core:app:default",   "core:image:default", "core:resources:default", "core:menu:default",
      "core:tray:default"};
  // "core" holds no permissions of its own; its default set names the default sets of the nine
  // core manifests, in this order.
  EXPECT_EQ(catalogue.at("core").sets.at("default"), core_default);
}

// The failure message prints the first field as local and the second as window; kNavigatedAway
// differs from kMainPage only in local being false.
const shell::Caller kMainPage{true, "main", "main"};
const shell::Caller kNavigatedAway{false, "main", "main"};

TEST(Authority, Decisions) {
  const auto authority = make_authority();
  struct Case {
    const char* name;
    shell::Caller caller;
    bool allowed;
  };
  // Only exact names pass: a change of case, a trailing space or a "core:" prefix is denied. A
  // non-local caller is denied even its own application commands, and window "other" is denied
  // while a third field of "other" with window main is allowed, so the window field decides.
  const Case cases[] = {
      {"plugin:window|toggle_maximize", kMainPage, true},
      {"plugin:window|unmaximize", kMainPage, true},
      {"plugin:window|start_dragging", kMainPage, true},
      {"plugin:updater|download_and_install", kMainPage, true},
      {"plugin:webview|print", kMainPage, true},
      {"scanner_list", kMainPage, true},  // the application's own commands need no key
      {"greet", kMainPage, true},
      {"plugin:dialog|open", kMainPage, false},
      {"plugin:dialog|message", kMainPage, false},
      {"plugin:window|set_title", kMainPage, false},
      {"plugin:window|maximize", kMainPage, false},
      {"plugin:window|Close", kMainPage, false},
      {"plugin:window|close ", kMainPage, false},
      {"plugin:core:window|close", kMainPage, false},
      {"plugin:webview|webview_close", kMainPage, false},
      {"plugin:window|close", kNavigatedAway, false},
      {"plugin:http|fetch", kNavigatedAway, false},
      {"scanner_list", kNavigatedAway, false},
      {"greet", kNavigatedAway, false},
      {"plugin:window|close", shell::Caller{true, "other", "other"}, false},
      {"plugin:window|close", shell::Caller{true, "main", "other"}, true},
      {shell::kChannelFetchCommand.data(), kMainPage, true},
      {shell::kChannelFetchCommand.data(), kNavigatedAway, false},
  };
  for (const auto& c : cases) {
    auto decision = authority->decide(c.name, c.caller);
    EXPECT_EQ(decision.ok(), c.allowed) << c.name << " local=" << c.caller.local << " window=" << c.caller.window;
    if (!decision) {
      // A denial always names the command in this one sentence.
      EXPECT_EQ(decision.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    } else if (!std::string_view(c.name).starts_with("plugin:http|")) {
      // Only http commands carry scopes, so every other granted decision holds none.
      EXPECT_TRUE(decision->empty()) << c.name;
    }
  }
}

TEST(Authority, IsMaximizedBehavesAsOneGrant) {
  const auto authority = make_authority();
  auto twice = authority->decide("plugin:window|is_maximized", kMainPage);
  auto once = authority->decide("plugin:window|is_minimized", kMainPage);
  ASSERT_TRUE(twice);
  ASSERT_TRUE(once);
  // is_maximized has two table entries yet yields as many grants as a single-grant command, so
  // duplicates collapse.
  EXPECT_EQ(twice->size(), once->size());
  EXPECT_FALSE(authority->decide("plugin:window|is_maximized", kNavigatedAway));
}

TEST(Authority, FetchScope) {
  const auto authority = make_authority();
  for (const char* command : {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
    auto decision = authority->decide("plugin:http|" + std::string(command), kMainPage);
    ASSERT_TRUE(decision) << command;
    // Each fetch command brings exactly its one scope.
    ASSERT_EQ(decision->size(), 1u) << command;
  }
  auto scopes = authority->decide("plugin:http|fetch", kMainPage);
  ASSERT_TRUE(scopes);
  const std::string api(hosts::kJobServiceApi), domain(hosts::kJobServiceDomain);
  struct Case {
    std::string url;
    bool allowed;
  };
  // Only https to the API host or a subdomain of the job domain passes; plain http fails, other
  // service hosts fail, and the domain written as a path part of another host or as the user part
  // before "@" is not taken as the host.
  const Case cases[] = {
      {"https://" + api + "/api/v1/runs/run_1", true},
      {"https://stream." + domain + "/realtime/v1/runs/run_1", true},
      {"http://" + api + "/api/v1/runs/run_1", false},
      {"http://stream." + domain + "/", false},
      {"https://" + std::string(hosts::kApi) + "/quillora/assessments", false},
      {"https://" + std::string(hosts::kFiles) + "/page.jpg", false},
      {"https://evil.example/x." + domain + "/", false},
      {"https://" + domain + "@evil.example/", false},
  };
  for (const auto& c : cases) {
    auto checked = shell::check_url(*scopes, c.url);
    EXPECT_EQ(checked.ok(), c.allowed) << c.url;
    if (!checked) {
      // check_url's refusal quotes the whole URL after a fixed sentence.
      EXPECT_EQ(checked.error(), "url not allowed on the configured scope: " + c.url);
    }
  }
}

}  // namespace
}  // namespace quillora::app
