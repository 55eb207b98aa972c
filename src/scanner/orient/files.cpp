/*
 * Writes a file that must not exist yet, in full, and answers errno values rather than throwing.
 * O_EXCL makes creation fail when the path exists, and mode 0600 leaves the file to its owner.
 */
#include "scanner/orient/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillora::scanner::orient {

shell::Descriptor create_new_file(const std::filesystem::path& path) {
  return shell::Descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write drops only what was written and loops again; an interrupted call is retried.
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

int write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  shell::Descriptor file = create_new_file(path);
  if (file.get() < 0) return errno;
  if (const int error = write_all(file.get(), bytes)) return error;
  // The close's own result is the answer, so an error at close is reported too.
  return file.close();
}

}  // namespace quillora::scanner::orient
