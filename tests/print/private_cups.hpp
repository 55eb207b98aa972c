#pragma once
// A private print server for one test: started through scripts/fixtures/cups.sh in a folder of
// its own, stopped and removed at the end. CUPS_SERVER points at it meanwhile.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace quillora::print::testing {

class PrivateCups {
 public:
  // Empty when started; else why the server can't run here. A server that can run here but
  // doesn't start fails the test.
  std::string start() {
    if (geteuid() != 0) return "the private print server has to be started as root";
    if (access("/usr/sbin/cupsd", X_OK) != 0) return "cupsd is not installed (run scripts/setup)";
    char pattern[] = "/tmp/quillora-cups-test.XXXXXX";
    if (!mkdtemp(pattern)) return "no temporary folder";
    folder_ = pattern;
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));
    const std::string command = "bash '" + script() + "' start '" + folder_.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
      if (pclose(pipe) != 0) {
        ADD_FAILURE() << "the private print server didn't start: " << output;
        return "the private print server didn't start: " + output;
      }
    }
    dir_ = folder_ / "cups";
    setenv("CUPS_SERVER", (dir_ / "cups.sock").c_str(), 1);
    return "";
  }

  void stop() {
    if (folder_.empty()) return;
    run("bash '" + script() + "' stop '" + folder_.string() + "'");
  }

  ~PrivateCups() {
    stop();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  // Runs a shell command line of the test's own (with CUPS_SERVER set); its exit status.
  int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  // Where the queue Lab writes its jobs.
  std::filesystem::path output(const std::string& queue) const { return dir_ / "out" / queue; }
  // The document of a job as the server spooled it (the server keeps job files).
  std::filesystem::path spooled(std::uint32_t job_id) const {
    char name[32];
    std::snprintf(name, sizeof name, "d%05u-001", job_id);
    return dir_ / "spool" / name;
  }
  const std::filesystem::path& folder() const { return folder_; }
  // The server's own socket.
  std::filesystem::path socket() const { return dir_ / "cups.sock"; }

 private:
  static std::string script() { return std::string(QUILLORA_SOURCE_DIR) + "/scripts/fixtures/cups.sh"; }
  std::filesystem::path folder_;
  std::filesystem::path dir_;
};

}  // namespace quillora::print::testing
