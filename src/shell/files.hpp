#pragma once
// Open files and whole-file reads that report the system's error number.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace quillora::shell {

// An open file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }
  // Hands the descriptor on; it is no longer closed here.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; answers 0 or the error number (a file system may report a failed write only
  // here).
  int close();

 private:
  int fd_;
};

// No limit on what a read takes in: the most a string can hold.
inline constexpr std::size_t kAnySize = PTRDIFF_MAX;

// Reads what is left of the open file into `bytes`; answers 0, or the error number of the
// failure: EFBIG for a file of more than `largest` bytes, of which no more than one byte past
// `largest` is read.
int read_to_end(int fd, std::string& bytes, std::size_t largest = kAnySize);

// Reads the whole file into `bytes`; answers 0, or the error number of the failure.
int read_whole_file(const std::filesystem::path& path, std::string& bytes);

}  // namespace quillora::shell
