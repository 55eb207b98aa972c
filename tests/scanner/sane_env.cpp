/*
 * Prepares the process environment that the scanner tests expect and gives them helpers that
 * inspect it. A gtest global environment sets SANE_CONFIG_DIR, QUILLORA_SCANIMAGE and TMPDIR
 * before the tests run, and it removes at teardown the folders it made. The file-level made_config
 * and made_tmp are shared between that environment and the helpers. scratch_root and
 * leftover_scratch read made_tmp, so they are meaningful only after SetUp has run. children reads
 * /proc to list the processes whose parent is this one.
 */
#include "scanner/sane_env.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillora::testing {

namespace {

// Stays empty when SANE_CONFIG_DIR was already set, so TearDown removes only a configuration
// folder that this process made.
std::filesystem::path made_config;
std::filesystem::path made_tmp;

// mkdtemp rewrites the six X's in the buffer and creates a folder that only its owner can access.
// It throws on failure, so SetUp stops instead of running the tests without a folder.
std::filesystem::path private_folder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

class SaneEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("SANE_CONFIG_DIR")) {
      made_config = private_folder("quillora-sane-config-");
      const std::filesystem::path fixture = std::filesystem::path(QUILLORA_SOURCE_DIR) / "scripts/fixtures/sane";
      for (const char* name : {"dll.conf", "test.conf"}) std::filesystem::copy_file(fixture / name, made_config / name);
      ::setenv("SANE_CONFIG_DIR", made_config.c_str(), 1);
    }
    if (!std::getenv("QUILLORA_SCANIMAGE")) ::setenv("QUILLORA_SCANIMAGE", "/usr/bin/scanimage", 1);
    made_tmp = private_folder("quillora-scanner-tests-");
    ::setenv("TMPDIR", made_tmp.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!made_config.empty()) std::filesystem::remove_all(made_config, ignored);
    std::filesystem::remove_all(made_tmp, ignored);
  }
};

// This runs during static initialisation. gtest takes ownership of the environment, calls SetUp
// before the first test and calls TearDown after the last one.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new SaneEnvironment);

}  // namespace

std::filesystem::path scratch_root() { return made_tmp; }

std::vector<std::string> leftover_scratch(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(made_tmp)) {
      if (entry.path().filename().string().starts_with("quillora-scan-")) left.push_back(entry.path().filename());
    }
    // With nothing left it returns at once. Otherwise it polls every 20 ms and, once the limit
    // passes, returns the names still present, so a 10 s limit with a stuck folder returns after
    // about 10 s.
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<int> children() {
  std::vector<int> found;
  const auto self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Skips /proc entries that are not processes, and processes that exited between the listing
    // and the read.
    if (!stat || !std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces, so read after the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    // std::stoi reads the leading pid and stops at the space before "(comm)".
    if (parent == self) found.push_back(std::stoi(line));
  }
  return found;
}

}  // namespace quillora::testing
