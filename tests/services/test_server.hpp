/*
 * Runs a local HTTPS server for tests: it makes a temporary folder, creates a self-signed loopback
 * certificate with openssl there, and starts python3 running the test server script on it. The
 * child writes its port number to a pipe, which the constructor reads; any failed step leaves the
 * port at 0, so ready() answers false and callers skip. The destructor stops the child and removes
 * the whole folder, including anything tests wrote into root().
 */
#pragma once
// A local HTTPS server on loopback with a self-signed certificate that only the test trusts.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillora::testing {

class HttpsTestServer {
 public:
  HttpsTestServer() {
    char pattern[] = "/tmp/quillora-https-XXXXXX";
    folder_ = mkdtemp(pattern);
    root_ = folder_ / "root";
    std::filesystem::create_directories(root_);
    const auto cert = folder_ / "cert.pem", key = folder_ / "key.pem";
    const std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                  "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                                  key.string() + " -out " + cert.string() + " 2>/dev/null";
    // Returning here leaves port_ at 0 and pid_ at -1, so nothing is started or killed.
    if (std::system(make_cert.c_str()) != 0) return;
    ca_file_ = cert.string();
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    // In the child, stdout is pointed at the pipe so the script's printed port reaches the parent;
    // if exec fails, _exit(127) closes the pipe and the parent reads no number.
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      const std::string script = std::string(QUILLORA_SOURCE_DIR) + "/tests/services/https_server.py";
      execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), root_.c_str(), nullptr);
      _exit(127);
    }
    // The parent closes its write end so fscanf sees end of file if the child dies without
    // printing.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    // Any read other than one integer counts as no server.
    if (f && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~HttpsTestServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool ready() const { return port_ > 0; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& ca_file() const { return ca_file_; }
  const std::filesystem::path& root() const { return root_; }
  int port() const { return port_; }

 private:
  std::filesystem::path folder_, root_;
  std::string ca_file_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillora::testing
