#pragma once
// Whole-file reads and writes that report the system's error number.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillora::scanner::orient {

// An open file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }
  // Closes now; answers 0 or the error number (a file system may report a failed write only
  // here).
  int close();

 private:
  int fd_;
};

// Creates a file for writing that must not exist yet; the descriptor is negative on failure,
// with errno set.
Descriptor create_new_file(const std::filesystem::path& path);

// Writes all of `bytes` to the open file; answers 0, or the error number of the failure.
int write_all(int fd, std::string_view bytes);

// Reads the whole file into `bytes`; answers 0, or the error number of the failure.
int read_whole_file(const std::filesystem::path& path, std::string& bytes);

// Creates the file (it must not exist yet) and writes `bytes` to it; answers 0, or the error
// number of the failure.
int write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillora::scanner::orient
