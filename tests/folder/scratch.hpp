#pragma once
// Real temporary folders for the scan-folder tests: files with chosen modification times
// (set with utimensat, so no test sleeps) and a way to lose file access rights even as root.

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

namespace quillora::testing {

namespace fs = std::filesystem;

inline timespec at(time_t seconds, long nanoseconds = 0) { return timespec{seconds, nanoseconds}; }

// `t` moved by a signed number of nanoseconds.
inline timespec shifted(timespec t, long long nanoseconds) {
  long long total = static_cast<long long>(t.tv_nsec) + nanoseconds;
  long long seconds = total / 1'000'000'000LL;
  total %= 1'000'000'000LL;
  if (total < 0) {
    total += 1'000'000'000LL;
    --seconds;
  }
  return timespec{static_cast<time_t>(t.tv_sec + seconds), static_cast<long>(total)};
}

// Sets the modification time of the path itself (a symbolic link is not followed).
inline void set_modified(const fs::path& path, timespec modified) {
  const timespec times[2] = {modified, modified};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) std::abort();
}

inline void write_file(const fs::path& path, const std::string& bytes, std::optional<timespec> modified = {}) {
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  if (modified) set_modified(path, *modified);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder (not descending).
inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A new empty folder in the temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillora-folder-test.XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    // Give back every right a test took away, so that everything can go.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// While it lives, the calling thread opens files as an unprivileged user, so that permission
// bits hold also when the tests run as root (the file system user id is per thread; leaving
// user 0 drops the rights to override permissions). Outside root it changes nothing.
// Folders that the thread must still write to need mode 0777.
class WithoutFileRights {
 public:
  WithoutFileRights() : root_(::geteuid() == 0) {
    if (root_) ::setfsuid(65534);
  }
  ~WithoutFileRights() {
    if (root_) ::setfsuid(0);
  }
  WithoutFileRights(const WithoutFileRights&) = delete;
  WithoutFileRights& operator=(const WithoutFileRights&) = delete;

 private:
  bool root_;
};

}  // namespace quillora::testing
