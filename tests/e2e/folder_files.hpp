#pragma once
// Web files served from folders on disk, for test and benchmark hosts whose build embeds no
// web files yet. It follows the page-serving chain of the embedded files: the request path
// with one trailing "/" cut, percent-decoded, one leading "/" cut ("" is "index.html"); then
// path, path + ".html", path + "/index.html", "index.html". Folders are tried in order.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/web_files.hpp"

namespace quillora::testing {

class FolderFiles final : public shell::WebFiles {
 public:
  // `policy`: the Content-Security-Policy sent with ".html" files.
  FolderFiles(std::vector<std::filesystem::path> folders, std::string policy);
  Result<shell::ServedFile> serve(std::string_view request_path) const override;

 private:
  std::vector<std::filesystem::path> folders_;
  std::string policy_;
};

// A policy of the application's shape for hosts whose context brings none.
inline constexpr const char* kTestPolicy =
    "default-src 'self' ipc: http://ipc.localhost; connect-src 'self' ipc: http://ipc.localhost; "
    "img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; script-src 'self'; font-src 'self' data:";

}  // namespace quillora::testing
