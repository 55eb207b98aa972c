#pragma once
// TCP listeners on loopback for connection tests, in plain POSIX so that they share nothing
// with the code under test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quillora::testing {

// A socket bound to an address and port; listening unless asked not to. A bound socket that
// does not listen keeps the port closed: connections to it are refused.
class Listener {
 public:
  // `address` is a literal IPv4 or IPv6 address; port 0 picks a free one. Check ok() (and
  // error() for the bind's errno) before use.
  Listener(const std::string& address, std::uint16_t port, bool listening = true, int backlog = 16) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (auto* in = reinterpret_cast<sockaddr_in*>(&storage); ::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
      family = AF_INET6;
    }
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only a listening socket may reuse the address: a socket bound with it but not listening
    // would let another test's listener take its port.
    const int on = 1;
    if (listening) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || (listening && ::listen(fd_, backlog) != 0)) {
      error_ = errno;
      return;
    }
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    address_ = storage;
    address_length_ = length;
    reinterpret_cast<sockaddr_in*>(&address_)->sin_port = htons(port_);  // same offset for both families
  }
  ~Listener() {
    for (const int client : clients_) ::close(client);
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return error_ == 0 && fd_ >= 0; }
  int error() const { return error_; }
  std::uint16_t port() const { return port_; }

  // Connects clients that are never accepted until one gets no answer within `wait`, so that
  // the listen backlog is full and further connection requests are dropped unanswered.
  // Use with a listener made with backlog 0. False when the backlog never filled.
  bool fill_backlog(int wait_ms = 200, int most = 64) {
    for (int i = 0; i < most; ++i) {
      const int client = ::socket(address_.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      clients_.push_back(client);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address_), address_length_) == 0) continue;
      if (errno != EINPROGRESS) return false;
      pollfd waiting{client, POLLOUT, 0};
      if (::poll(&waiting, 1, wait_ms) == 0) return true;
    }
    return false;
  }

  // What one accepted connection carried until its peer closed it.
  struct Received {
    bool accepted = false;  // a connection was waiting
    bool closed = false;    // the peer closed it within the wait
    std::string bytes;      // what the peer sent
  };
  // Accepts one waiting connection and reads it to its end, each step within `wait_ms`.
  Received accept_one(int wait_ms = 1000) const {
    Received out;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) != 1) return out;
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return out;
    out.accepted = true;
    for (;;) {
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, wait_ms) != 1) break;
      char buffer[256];
      const ssize_t got = ::read(peer, buffer, sizeof buffer);
      if (got <= 0) {
        out.closed = got == 0;
        break;
      }
      out.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(peer);
    return out;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::uint16_t port_ = 0;
  sockaddr_storage address_{};
  socklen_t address_length_ = 0;
  std::vector<int> clients_;
};

}  // namespace quillora::testing
