#pragma once
// The user's own default printer for a test, chosen each way that lp reads it: the LPDEST or
// PRINTER variable, or the Default line of ~/.cups/lpoptions. libcups reads HOME once per
// thread, so a test process lives in a private home from before its first print-server call
// (use_private_home) and a choice only writes the file there.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace quillora::print::testing {

enum class DefaultBy { lpdest, printer, lpoptions };

inline const char* name_of(DefaultBy by) {
  switch (by) {
    case DefaultBy::lpdest: return "LPDEST";
    case DefaultBy::printer: return "PRINTER";
    case DefaultBy::lpoptions: return "lpoptions";
  }
  return "";
}

// A home folder of this process's own, removed when the process ends. The process starts with
// no default printer of the user's.
class PrivateHome {
 public:
  PrivateHome() {
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    char pattern[] = "/tmp/quillora-home.XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
    std::filesystem::create_directories(path_ / ".cups");
    setenv("HOME", path_.c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateHome(const PrivateHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Call before the process's first call into libcups.
inline const std::filesystem::path& use_private_home() {
  static const PrivateHome home;
  return home.path();
}

// One choice of the user's default printer, undone when it goes.
class UserDefault {
 public:
  UserDefault(DefaultBy by, const std::string& name) {
    switch (by) {
      case DefaultBy::lpdest: setenv("LPDEST", name.c_str(), 1); break;
      case DefaultBy::printer: setenv("PRINTER", name.c_str(), 1); break;
      case DefaultBy::lpoptions: std::ofstream(lpoptions()) << "Default " << name << "\n"; break;
    }
  }
  ~UserDefault() {
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    std::error_code ignored;
    std::filesystem::remove(lpoptions(), ignored);
  }
  UserDefault(const UserDefault&) = delete;

 private:
  static std::filesystem::path lpoptions() { return use_private_home() / ".cups" / "lpoptions"; }
};

}  // namespace quillora::print::testing
