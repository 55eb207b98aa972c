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
  // The readings of the path (path_readings); a pattern has one.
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

// How a reader takes a segment that is a dot segment only once its escapes are decoded
// ("%2e%2e", ".%2E", "%2e"): a server that decodes before it resolves takes it as a dot
// segment; libcurl, which resolves dot segments before it decodes anything, and a server that
// never decodes them take it as a name.
enum class EscapedDots { resolved, named };

// One path segment with its escapes normalised: an escaped unreserved character is the
// character itself (so "%70" is a "p" and "a%2eb" is "a.b"), other escapes keep their meaning
// and are written in upper case ("%2f" and "%2F" are the same escaped "/"). A segment that is a
// dot segment only once decoded keeps its escapes (in upper case), so that each reader can
// take it its own way; normalising a normalised segment changes nothing.
std::string normalised_segment(std::string_view encoded) {
  std::string out;
  bool escaped = false;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%' || i + 2 >= encoded.size()) {  // the parser lets only whole escapes through
      out += encoded[i];
      continue;
    }
    escaped = true;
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
  if (escaped && (out == "." || out == "..")) {
    std::string kept(encoded);
    for (auto& c : kept) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return kept;
  }
  return out;
}

// "." or ".." when the segment is a dot segment to a reader that takes escaped dots as said.
std::string_view dot_segment(std::string_view segment, EscapedDots escaped_dots) {
  if (segment == "." || segment == "..") return segment;
  if (escaped_dots == EscapedDots::named) return {};
  std::size_t dots = 0;
  for (std::size_t i = 0; i < segment.size(); ++dots) {
    if (segment[i] == '.') {
      i += 1;
    } else if (segment.substr(i, 3) == "%2E") {
      i += 3;
    } else {
      return {};
    }
  }
  return dots == 1 ? "." : dots == 2 ? ".." : std::string_view{};
}

// The segments of a path with its dot segments resolved: "." goes, ".." takes the segment
// before it with it (an empty one too), and a ".." above the root goes alone. "/a/." and
// "/a/.." name a folder: "/a/" and "/".
std::vector<std::string> resolved(const std::vector<std::string>& segments, EscapedDots escaped_dots) {
  std::vector<std::string> kept;
  bool ends_in_folder = false;
  for (const auto& segment : segments) {
    const auto dots = dot_segment(segment, escaped_dots);
    ends_in_folder = !dots.empty();
    if (dots == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (dots.empty()) {
      kept.push_back(segment);
    }
  }
  if (ends_in_folder) kept.emplace_back();
  return kept;
}

std::string joined(const std::vector<std::string>& segments) {
  std::string path;
  for (const auto& segment : segments) {
    path += '/';
    path += segment;
  }
  return path.empty() ? "/" : path;
}

// Where the first escaped "/" ("%2F" or "%2f") of a segment begins, if it has one.
std::size_t escaped_slash(std::string_view segment) {
  for (std::size_t at = 0; at + 2 < segment.size(); ++at) {
    if (segment[at] == '%' && segment[at + 1] == '2' && (segment[at + 2] == 'F' || segment[at + 2] == 'f')) return at;
  }
  return std::string_view::npos;
}

// The segments as lenient servers read them: "%2F" is a separator and empty segments merge
// (an empty last one is the trailing "/" of a folder, which merging keeps). The segments are
// split before their other escapes are touched, so an escaped dot segment stays escaped.
std::vector<std::string> merged(const std::vector<std::string>& segments) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view rest = segments[i];
    for (;;) {
      const auto slash = escaped_slash(rest);
      const bool last = slash == std::string_view::npos && i + 1 == segments.size();
      if (!rest.substr(0, slash).empty() || last) out.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 3);
    }
  }
  return out;
}

std::vector<std::string> normalised(const std::vector<std::string>& segments) {
  std::vector<std::string> out;
  for (const auto& segment : segments) out.push_back(normalised_segment(segment));
  return out;
}

// The readings of an address's path that a scope decides on, one per way in which the path
// may be sent and read:
// 1. sent as written, or as libcurl sends it: with its dot segments resolved before anything
//    is decoded, so that "/a/%2e%2e/../b" goes out as "/a/b";
// 2. read as sent, or as lenient servers read it (empty segments merged, "%2F" a separator);
// 3. with escaped dot segments taken as dot segments (servers that decode before they
//    resolve) or as names (servers that never decode them).
// Escapes of other unreserved characters are read as the characters in every reading. A
// pattern has one reading: as written, dot segments resolved.
std::vector<std::string> path_readings(const urls::url_view& url, bool pattern) {
  const std::vector<std::string> written(url.encoded_segments().begin(), url.encoded_segments().end());
  if (pattern) return {joined(resolved(normalised(written), EscapedDots::resolved))};

  const auto sent_by_libcurl = resolved(normalised(written), EscapedDots::named);
  std::vector<std::string> readings;
  for (const auto* sent : {&written, &sent_by_libcurl}) {
    for (const bool lenient : {false, true}) {
      const auto segments = normalised(lenient ? merged(*sent) : *sent);
      for (const auto escaped_dots : {EscapedDots::resolved, EscapedDots::named}) {
        auto reading = joined(resolved(segments, escaped_dots));
        if (std::find(readings.begin(), readings.end(), reading) == readings.end()) readings.push_back(std::move(reading));
      }
    }
  }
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
