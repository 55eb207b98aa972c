/*
 * Serves the embedded web files to the shell. A request path is resolved to a table key through
 * several fallbacks, the file is decompressed, its MIME type is taken from the extension and, for
 * HTML pages, a per-response content security policy is built. The configured policy is parsed
 * into directives once, at construction. Each page then gets a copy extended with its build-time
 * script and style hashes and with fresh nonces, which replace placeholders in the body. The
 * constructor initialises libsodium, which must happen before any nonce is drawn.
 */
#include "app/web_files.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "shell/base64.hpp"
#include "shell/text.hpp"

namespace quillora::app {
namespace {

// 16 random bytes encode to 24 Base64 characters.
constexpr std::size_t kNonceBytes = 16;

// -1 marks a non-hex character, which makes percent_decode copy the sequence unchanged.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Runs of whitespace separate words and leading or trailing space adds none; for example, " a  b "
// gives "a" and "b".
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Replaces each placeholder in the body by a fresh nonce; answers the nonces' policy sources.
std::vector<std::string> fill_nonces(std::string& body, std::string_view placeholder) {
  std::vector<std::string> sources;
  // Each occurrence gets its own nonce, and the search resumes after the inserted nonce, so
  // replacement text is never searched again.
  for (std::size_t at = body.find(placeholder); at != std::string::npos;
       at = body.find(placeholder, at)) {
    std::array<unsigned char, kNonceBytes> random;
    randombytes_buf(random.data(), random.size());
    const std::string nonce =
        base64::encode(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
    body.replace(at, placeholder.size(), nonce);
    at += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

std::vector<std::string> texts(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

}  // namespace

// Matches the extension case-insensitively by lowering only the path's characters against the
// lowercase table; "/app.JS" gives text/javascript. A dot before the last slash, as in
// "/v1.2/readme", is not an extension, and that path gets application/octet-stream.
std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  };
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (ext.size() == e.size() &&
          std::equal(ext.begin(), ext.end(), e.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
          })) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it: "a%20b" becomes "a b", while "%zz" or a trailing "%4"
    // is copied literally.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  // Using <= processes the piece after the last ';' as well; for example, "a x; b" gives {a: [x]}
  // and {b: []}, and empty pieces such as those from ";;" are skipped.
  while (start <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    const auto words = split_words(policy.substr(start, end - start));
    if (!words.empty()) {
      Directive d{std::string(words.front()), {}};
      for (std::size_t i = 1; i < words.size(); ++i) d.sources.emplace_back(words[i]);
      out.push_back(std::move(d));
    }
    // Once end reaches the policy's size, start moves one past it and the loop ends.
    start = end + 1;
  }
  return out;
}

// Joins directives with "; " and sources with single spaces, so parse_policy on the output gives
// back the same directives.
std::string format_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

// Appends to the first directive with that name, or adds a new directive at the end; an empty
// source list changes nothing and creates no empty directive.
void add_sources(std::vector<Directive>& directives, std::string_view name,
                 std::span<const std::string> sources) {
  if (sources.empty()) return;
  for (auto& d : directives) {
    if (d.name == name) {
      d.sources.insert(d.sources.end(), sources.begin(), sources.end());
      return;
    }
  }
  directives.push_back(Directive{std::string(name), {sources.begin(), sources.end()}});
}

// table_ copies only the Table's views, so the arrays behind it must outlive this object.
EmbeddedWebFiles::EmbeddedWebFiles(embedded::Table table, std::string content_security_policy)
    : table_(table), policy_(parse_policy(content_security_policy)) {
  // Nonces come from libsodium's generator; starting it is safe to repeat.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

std::optional<std::string> EmbeddedWebFiles::lookup(std::string_view key) const {
  return embedded::lookup(table_, key);
}

std::vector<std::string_view> EmbeddedWebFiles::script_hashes(std::string_view page) const {
  return embedded::script_hashes(table_, page);
}

// Works on a copy of the parsed directives, so one response's nonces never reach policy_. The body
// is rewritten in place, so it must be the body that is actually served. Script sources end up in
// this order: global hashes, page hashes, then nonces.
std::string EmbeddedWebFiles::page_policy(std::string_view key, std::string& body) const {
  auto directives = policy_;
  auto scripts = texts(script_hashes(key));
  const auto script_nonces = fill_nonces(body, kScriptNoncePlaceholder);
  scripts.insert(scripts.end(), script_nonces.begin(), script_nonces.end());
  auto styles = texts(embedded::style_hashes(table_, key));
  const auto style_nonces = fill_nonces(body, kStyleNoncePlaceholder);
  styles.insert(styles.end(), style_nonces.begin(), style_nonces.end());
  add_sources(directives, "script-src", scripts);
  add_sources(directives, "style-src", styles);
  return format_policy(directives);
}

Result<shell::ServedFile> EmbeddedWebFiles::serve(std::string_view request_path) const {
  std::string_view raw = request_path;
  // Drops one trailing slash, so "/docs/" becomes "/docs".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For "/docs" the keys tried are "/docs", "/docs.html" and "/docs/index.html", then
  // "/index.html", so any unknown path serves the entry page.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    const std::string key = "/" + candidate;
    auto body = lookup(key);
    if (!body) continue;
    shell::ServedFile file{std::move(*body), std::string(mime_type(key)), std::nullopt};
    // Only keys ending in ".html" receive a policy; other files are served without one.
    if (key.ends_with(".html")) file.content_security_policy = page_policy(key, file.body);
    return file;
  }
  // Reached only when even "/index.html" is absent or its bytes fail to decompress, because lookup
  // answers nothing in both cases.
  return fail("The web file " + shell::lossy_utf8(request_path) +
              " was not found, and neither was the entry page index.html.");
}

}  // namespace quillora::app
