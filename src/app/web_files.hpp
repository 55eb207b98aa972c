#pragma once
// Serving the embedded web files to the web view: the request path's fallback chain, the MIME
// type, and the content security policy of pages with the page's hashes and nonces merged in.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/embedded_table.hpp"
#include "shell/web_files.hpp"

namespace quillora::app {

// Placeholders that a page may carry where a fresh nonce belongs (as an attribute value:
// nonce="__QUILLORA_SCRIPT_NONCE__"). Each is replaced by its own nonce on every request.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUILLORA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUILLORA_STYLE_NONCE__";

// The MIME type of a file by its extension.
std::string_view mime_type(std::string_view path);

// Decodes "%XX" escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// A policy as an ordered list of directives, each a name and its sources.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};
std::vector<Directive> parse_policy(std::string_view policy);
std::string format_policy(const std::vector<Directive>& directives);

// Adds sources after the existing sources of a directive; a directive that the policy lacks is
// appended with the sources alone. Nothing is added for an empty list.
void add_sources(std::vector<Directive>& directives, std::string_view name,
                 std::span<const std::string> sources);

class EmbeddedWebFiles final : public shell::WebFiles {
 public:
  EmbeddedWebFiles(embedded::Table table, std::string content_security_policy);

  // The page-serving chain: cut one trailing "/", decode percent escapes, cut one leading
  // "/", an empty path becomes "index.html"; then try the path, the path + ".html", the path +
  // "/index.html" and "index.html". Pages (".html") carry the merged policy. The request path is
  // the URL's path alone, without query or fragment. Only keys of the table are ever looked
  // up: there is no file system behind it.
  Result<shell::ServedFile> serve(std::string_view request_path) const override;

  // The uncompressed file under a key ("/index.html"), or absent.
  std::optional<std::string> lookup(std::string_view key) const;
  // Every key with its stored (compressed) bytes.
  std::span<const embedded::Entry> list() const { return table_.entries; }
  // The global script hashes followed by the page's inline-script hashes.
  std::vector<std::string_view> script_hashes(std::string_view page) const;

 private:
  // The policy for one page; replaces the nonce placeholders in the body.
  std::string page_policy(std::string_view key, std::string& body) const;

  embedded::Table table_;
  std::vector<Directive> policy_;
};

}  // namespace quillora::app
