#include "shell/scope.hpp"

#include <algorithm>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace quillora::shell {
namespace {

namespace urls = boost::urls;

// The components of an address (or of a pattern) that are compared.
struct Parts {
  std::string scheme;
  std::string host;
  unsigned port = 0;  // the scheme's default when the address names none
  // The path as the server may read it: first as the client sends it, then as lenient servers
  // read it, with "//" merged and "%2F" a separator (a pattern has only the first).
  std::vector<std::string> paths;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

unsigned default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return 0;
}

// A DNS name of non-empty labels of letters, digits, "-" and "_" (patterns may also use "*"
// and "?"), lower-cased, without the trailing dot of a fully qualified name.
std::optional<std::string> dns_name(std::string_view decoded, bool pattern) {
  std::string host = lower(decoded);
  if (host.ends_with('.')) host.pop_back();
  if (host.empty()) return std::nullopt;
  bool label_start = true;
  for (const char c : host) {
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                           (pattern && (c == '*' || c == '?'));
    if (c == '.') {
      if (label_start) return std::nullopt;  // an empty label
      label_start = true;
    } else if (name_char) {
      label_start = false;
    } else {
      return std::nullopt;
    }
  }
  return host;
}

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// One path segment with its escapes normalised: an escaped unreserved character is the
// character itself (so "%2e" is a dot and "%70" a "p"), other escapes keep their meaning and are
// written in upper case ("%2f" and "%2F" are the same escaped "/").
std::string normalised_segment(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%' || i + 2 >= encoded.size()) {  // the parser lets only whole escapes through
      out += encoded[i];
      continue;
    }
    const auto high = urls::grammar::hexdig_value(encoded[i + 1]);
    const auto low = urls::grammar::hexdig_value(encoded[i + 2]);
    const char decoded = static_cast<char>(high * 16 + low);
    if (is_unreserved(decoded)) {
      out += decoded;
    } else {
      out += '%';
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(encoded[i + 1])));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(encoded[i + 2])));
    }
    i += 2;
  }
  return out;
}

// An absolute path from its segments with the dot segments resolved as the client resolves
// them before it sends the request: "." goes, ".." takes the segment before it with it
// (an empty one too), and a ".." above the root goes alone.
std::string resolved_path(const std::vector<std::string>& segments) {
  std::vector<std::string_view> kept;
  bool ends_in_folder = false;  // "/a/." and "/a/.." name a folder: "/a/" and "/"
  for (const auto& segment : segments) {
    ends_in_folder = segment == "." || segment == "..";
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
  }
  if (ends_in_folder) kept.push_back("");
  std::string path;
  for (const auto segment : kept) {
    path += '/';
    path += segment;
  }
  return path.empty() ? "/" : path;
}

// The readings of an address's path that a scope decides on. The escapes of unreserved
// characters are decoded before dot segments are resolved, as servers decode them, so that
// "%2e%2e" cannot stand in for "..". The client sends "//" and "%2F" as they are; many servers
// merge empty segments and some decode "%2F" into a separator, so the path is also read that
// way.
std::vector<std::string> path_readings(const urls::url_view& url, bool pattern) {
  std::vector<std::string> segments;
  for (const auto segment : url.encoded_segments()) segments.push_back(normalised_segment(segment));
  std::vector<std::string> readings{resolved_path(segments)};
  if (pattern) return readings;

  std::vector<std::string> lenient;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view rest = segments[i];
    for (;;) {
      const auto slash = rest.find("%2F");
      // An empty last segment is the trailing "/" of a folder, which merging keeps.
      const bool last = slash == std::string_view::npos && i + 1 == segments.size();
      if (!rest.substr(0, slash).empty() || last) lenient.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 3);
    }
  }
  if (lenient != segments) readings.push_back(resolved_path(lenient));
  return readings;
}

std::optional<Parts> parts_of(std::string_view text, bool pattern) {
  const auto parsed = urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  urls::url url(*parsed);
  // Credentials in an address would hide its real host from a reader; no pattern has them.
  if (!url.has_authority() || url.has_userinfo()) return std::nullopt;
  url.normalize_scheme();

  Parts parts;
  parts.scheme = std::string(url.scheme());
  switch (url.host_type()) {
    case urls::host_type::name: {
      // Percent escapes in a name are decoded first, as a browser does, so that "%2e" cannot
      // stand in for a dot; what remains must be a plain name.
      auto host = dns_name(url.host_name(), pattern);
      if (!host) return std::nullopt;
      parts.host = std::move(*host);
      break;
    }
    case urls::host_type::ipv4:
      parts.host = std::string(url.encoded_host());
      break;
    case urls::host_type::ipv6:
      parts.host = "[" + lower(url.encoded_host_address()) + "]";
      break;
    default:
      return std::nullopt;
  }

  const std::string_view port = url.port();
  if (port.empty()) {
    parts.port = default_port(parts.scheme);
  } else {
    unsigned number = 0;
    for (const char c : port) {
      number = number * 10 + static_cast<unsigned>(c - '0');  // the grammar allows digits only
      if (number > 65535) return std::nullopt;
    }
    parts.port = number;
  }

  parts.paths = path_readings(url, pattern);
  return parts;
}

// How the readings of a path must match a pattern: a deny pattern takes the address when any
// reading matches, an allow pattern only when every reading does.
enum class Readings { any, every };

bool matches(const Parts& pattern, const Parts& url, Readings readings) {
  if (!glob_match(pattern.scheme, url.scheme) || !glob_match(pattern.host, url.host) || pattern.port != url.port) {
    return false;
  }
  const auto path_matches = [&](const std::string& path) { return glob_match(pattern.paths.front(), path); };
  return readings == Readings::any ? std::any_of(url.paths.begin(), url.paths.end(), path_matches)
                                   : std::all_of(url.paths.begin(), url.paths.end(), path_matches);
}

bool matches_any(const std::vector<std::string>& patterns, const Parts& url, Readings readings) {
  for (const auto& text : patterns) {
    const auto pattern = parts_of(text, true);
    if (pattern && matches(*pattern, url, readings)) return true;
  }
  return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_allowed(const std::vector<Scope>& scopes, std::string_view url) {
  const auto parts = parts_of(url, false);
  if (!parts) return false;
  bool allowed = false;
  for (const auto& scope : scopes) {
    if (matches_any(scope.deny, *parts, Readings::any)) return false;
    allowed = allowed || matches_any(scope.allow, *parts, Readings::every);
  }
  return allowed;
}

Result<Done> check_url(const std::vector<Scope>& scopes, std::string_view url) {
  if (url_allowed(scopes, url)) return Done{};
  return fail("url not allowed on the configured scope: " + std::string(url));
}

}  // namespace quillora::shell
