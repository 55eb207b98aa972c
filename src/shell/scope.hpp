#pragma once
// Matching names and addresses against the patterns of the access tables.

#include <string_view>
#include <vector>

#include "shell/gate.hpp"
#include "shell/result.hpp"

namespace quillora::shell {

// Glob match of the whole text: "*" is any run of characters (also none), "?" one character,
// everything else stands for itself (case-sensitive).
bool glob_match(std::string_view pattern, std::string_view text);

// Whether an HTTP request may go to `url`: it must match an allow pattern of one of the scopes
// and no deny pattern of any. Address and patterns are parsed, and scheme, host, port and path
// are compared separately ("*" is any text within its component); the query and fragment are
// not compared. The path is compared as the request sends it and a server reads it: escapes of
// unreserved characters decoded ("%2e" is a dot), dot segments resolved ("/a/../b" is "/b", a
// ".." above the root is dropped); and because servers differ on "//" and "%2F", such a path is
// read both as sent and with empty segments merged and "%2F" taken as a separator: a deny
// pattern refuses the address when either reading matches, an allow pattern admits it only
// when both match. An address that does not parse as an absolute URL with a host, that carries
// user information, or whose host is not a plain DNS name or IP address, matches nothing.
bool url_allowed(const std::vector<Scope>& scopes, std::string_view url);

// Done, or "url not allowed on the configured scope: {}" with the address.
Result<Done> check_url(const std::vector<Scope>& scopes, std::string_view url);

}  // namespace quillora::shell
