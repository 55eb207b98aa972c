#pragma once
// Real temporary folders for the scan-folder tests: files with chosen modification times
// (set with utimensat, so no test sleeps) and a way to be bound by permission bits even as root.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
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

// While it lives, permission bits bind the calling thread also when the tests run as root: the
// thread gives up the rights to override them (capabilities are per thread, and the permitted
// set keeps them, so they come back at the end). Outside root it changes nothing.
class WithoutFileRights {
 public:
  WithoutFileRights() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileRights() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileRights(const WithoutFileRights&) = delete;
  WithoutFileRights& operator=(const WithoutFileRights&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

}  // namespace quillora::testing
