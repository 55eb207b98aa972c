#include "shell/scope.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <optional>
#include <string>

namespace quillora::shell {
namespace {

namespace urls = boost::urls;

// The components of an address (or of a pattern) that are compared.
struct Parts {
  std::string scheme;
  std::string host;
  unsigned port = 0;  // the scheme's default when the address names none
  std::string path;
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

std::optional<Parts> parts_of(std::string_view text, bool pattern) {
  const auto parsed = urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  urls::url url(*parsed);
  // Credentials in an address would hide its real host from a reader; no pattern has them.
  if (!url.has_authority() || url.has_userinfo()) return std::nullopt;
  url.normalize_scheme();
  url.normalize_path();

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

  parts.path = std::string(url.encoded_path());
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

bool matches(const Parts& pattern, const Parts& url) {
  return glob_match(pattern.scheme, url.scheme) && glob_match(pattern.host, url.host) && pattern.port == url.port &&
         glob_match(pattern.path, url.path);
}

bool matches_any(const std::vector<std::string>& patterns, const Parts& url) {
  for (const auto& text : patterns) {
    const auto pattern = parts_of(text, true);
    if (pattern && matches(*pattern, url)) return true;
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
    if (matches_any(scope.deny, *parts)) return false;
    allowed = allowed || matches_any(scope.allow, *parts);
  }
  return allowed;
}

Result<Done> check_url(const std::vector<Scope>& scopes, std::string_view url) {
  if (url_allowed(scopes, url)) return Done{};
  return fail("url not allowed on the configured scope: " + std::string(url));
}

}  // namespace quillora::shell
