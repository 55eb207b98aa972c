#pragma once
// The access tables that decide which of the shell's service commands the page may call, and
// the authority that enforces them.
//
// The tables are composed once, from the services' permission catalogue and this application's
// list of granted permissions, and never change afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gate.hpp"

namespace quillora::app::access {

// One grant of a command key. Every grant of this build is for local pages only.
struct Grant {
  bool local = true;                  // pages served from the embedded files
  std::vector<std::string> windows;   // glob patterns of the calling window's name
  std::vector<std::string> webviews;  // glob patterns of the calling web view's name
  std::optional<std::uint64_t> scope; // id in Tables::scopes
  bool operator==(const Grant&) const = default;
};

// A service's own permission list: "allow-<command>" and "deny-<command>" for each command
// (with "_" written as "-"), plus its permission set "default".
struct Manifest {
  std::map<std::string, std::vector<std::string>, std::less<>> permissions;  // name -> commands
  std::map<std::string, std::vector<std::string>, std::less<>> sets;         // name -> permission refs
};

using CommandTable = std::map<std::string, std::vector<Grant>, std::less<>>;

struct Tables {
  CommandTable allowed;   // "plugin:<service>|<command>" -> grants
  CommandTable denied;
  // Whether the application defines permissions for its own commands; when false they pass
  // from the window's own local page without the tables.
  bool application_acl = false;
  std::map<std::uint64_t, shell::Scope> scopes;  // command scopes by scope id
  std::map<std::string, Manifest, std::less<>> catalogue;  // by service identifier ("core:window")
};

// The tables of this build, composed on first use.
const Tables& tables();

}  // namespace quillora::app::access

namespace quillora::app {

// The gate over the access tables, for the application context.
std::shared_ptr<const shell::Gate> make_authority();

}  // namespace quillora::app
