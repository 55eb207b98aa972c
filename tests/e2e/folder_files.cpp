/*
 * Serves web files from folders on disk. serve trims and percent-decodes the request and builds
 * four candidate paths. It skips any candidate that could leave its folder, then reads the first
 * file found across the folders in their given order. ".html" results carry the stored policy.
 */
#include "folder_files.hpp"

#include <boost/url/pct_string_view.hpp>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace quillora::testing {
namespace {

// The match is exact and case-sensitive, so "a.JS" or ".mjs" is served as
// application/octet-stream.
std::string mime_type(const std::filesystem::path& path) {
  const auto extension = path.extension().string();
  if (extension == ".html") return "text/html";
  if (extension == ".js") return "text/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".json") return "application/json";
  if (extension == ".png") return "image/png";
  if (extension == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

// A relative path that stays inside its folder: no "..", no absolute part.
bool stays_inside(const std::string& path) {
  // A NUL byte or a backslash rejects the path outright.
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
  const std::filesystem::path relative(path);
  if (relative.is_absolute()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code error;
  // Directories and missing paths give nullopt through the error_code overload, which does not
  // throw.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

FolderFiles::FolderFiles(std::vector<std::filesystem::path> folders, std::string policy)
    : folders_(std::move(folders)), policy_(std::move(policy)) {}

Result<shell::ServedFile> FolderFiles::serve(std::string_view request_path) const {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // Malformed escapes such as "/%" make this fail. The undecoded path is then used as it is.
  auto encoded = boost::urls::make_pct_string_view(request_path);
  std::string path = encoded ? encoded->decode() : std::string(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // For "docs", the candidates are "docs", "docs.html", "docs/index.html" and finally "index.html"
  // as the fallback.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    // The check runs on the decoded path, so a "%2e%2e" that decodes to ".." is rejected too.
    if (!stays_inside(candidate)) continue;
    for (const auto& folder : folders_) {
      auto body = read_file(folder / candidate);
      if (!body) continue;
      shell::ServedFile file{std::move(*body), mime_type(candidate), std::nullopt};
      if (candidate.ends_with(".html")) file.content_security_policy = policy_;
      return file;
    }
  }
  return fail("Asset not found: " + path);
}

}  // namespace quillora::testing
