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
// not compared. Because clients and servers differ in how they read a path, it is compared in
// each of its readings: as written and as libcurl sends it (dot segments resolved before any
// escape is decoded, so "/a/%2e%2e/../b" goes out as "/a/b"); as sent and as lenient servers
// read it ("//" merged, "%2F" a separator); with escaped dot segments ("%2e%2e", ".%2E")
// resolved as a decoding server does, and kept as names. In every reading escapes of other
// unreserved characters are the characters ("%70" is "p"), and dot segments are resolved
// ("/a/../b" is "/b", a ".." above the root is dropped). A deny pattern refuses the address
// when any reading matches; an allow pattern admits it only when every reading matches. An
// address that does not parse as an absolute URL with a host, that carries user information,
// or whose host is not a plain DNS name or IP address, matches nothing.
bool url_allowed(const std::vector<Scope>& scopes, std::string_view url);

// Done, or "url not allowed on the configured scope: {}" with the address.
Result<Done> check_url(const std::vector<Scope>& scopes, std::string_view url);

}  // namespace quillora::shell
