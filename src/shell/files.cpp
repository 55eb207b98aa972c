#include "shell/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillora::shell {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int Descriptor::close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

int read_to_end(int fd, std::string& bytes, std::size_t largest) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  const std::size_t seen = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  if (seen > largest) return EFBIG;
  // Sized once from the file's length, one byte over so that the end shows without another
  // allocation, then grown only if the file grew; never more than one byte past `largest`.
  const std::size_t most = std::min(largest, kAnySize - 1) + 1;
  bytes.assign(seen + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled == most) return EFBIG;
      bytes.resize(std::min(std::max<std::size_t>(bytes.size() * 2, 1 << 16), most));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return 0;
}

int read_whole_file(const std::filesystem::path& path, std::string& bytes) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return errno;
  return read_to_end(file.get(), bytes);
}

}  // namespace quillora::shell
