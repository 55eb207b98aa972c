#pragma once
// A print server that takes connections on loopback and never answers; CUPS_SERVER points at
// it while it lives.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace quillora::print::testing {

// A socket listening on a free loopback port, which CUPS_SERVER then names; `prepare` sets
// it up before it listens.
inline int listen_as_print_server(const std::function<void(int)>& prepare = {}) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(listener, 0);
  if (prepare) prepare(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, 16), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
  return listener;
}

class SilentServer {
 public:
  SilentServer() : listener_(listen_as_print_server()) {}
  ~SilentServer() {
    if (listener_ >= 0) close(listener_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

 private:
  int listener_ = -1;
};

}  // namespace quillora::print::testing
