#pragma once
// A network link to the private print server, as slow or as broken as a test needs: a loopback
// TCP proxy in front of the server's socket. CUPS_SERVER points at it while it lives. Each
// connection is relayed by a thread of its own: the requests at the link's speed, the answers
// as they come, or, once a connection has carried a large request, not at all or a byte at a
// time.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "silent_server.hpp"

namespace quillora::print::testing {

class LinkProxy {
 public:
  // What becomes of the answers on a connection once it has carried more than kLargeRequest
  // bytes to the server (a document; the requests about printers and jobs are far smaller).
  enum class LargeRequestAnswers { relayed, swallowed, trickled };
  static constexpr std::size_t kLargeRequest = 8 * 1024;

  struct Link {
    std::size_t bytes_per_second = 0;  // towards the server; 0: as fast as they come
    LargeRequestAnswers answers = LargeRequestAnswers::relayed;
  };

  LinkProxy(std::filesystem::path server_socket, Link link) : server_(std::move(server_socket)), link_(link) {
    if (const char* before = std::getenv("CUPS_SERVER")) previous_ = before;
    listener_ = listen_as_print_server([](int listener) {
      // A link holds little of what is on its way, and takes it in as it carries it: segments
      // of an Ethernet's size, and a small receive buffer (a slow reader with loopback's 64 KiB
      // segments and a large buffer would acknowledge in bursts many seconds apart).
      const int segment = 1460, buffer = 16 * 1024;
      setsockopt(listener, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
      setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    });
    accepting_ = std::thread([this] { accept_all(); });
  }

  ~LinkProxy() {
    stopping_ = true;
    accepting_.join();
    std::vector<std::thread> relays;
    {
      std::lock_guard lock(mutex_);
      relays.swap(relays_);
    }
    for (auto& relay : relays) relay.join();
    close(listener_);
    setenv("CUPS_SERVER", previous_.c_str(), 1);
  }

  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;

  // Bytes carried to the server so far, over every connection.
  std::size_t carried() const { return carried_; }

 private:
  static constexpr auto kTick = std::chrono::milliseconds(100);

  void accept_all() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      relays_.emplace_back([this, client] { relay(client); });
    }
  }

  int connect_server() const {
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server_.c_str(), sizeof address.sun_path - 1);
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(server);
      return -1;
    }
    return server;
  }

  // Relays one connection until either side closes it or the proxy stops.
  void relay(int client) {
    const int server = connect_server();
    std::size_t up = 0;  // bytes carried to the server on this connection
    std::vector<char> buffer(64 * 1024);
    // Towards the server, at most this many bytes a tick.
    const std::size_t per_tick = link_.bytes_per_second
                                     ? std::max<std::size_t>(1, link_.bytes_per_second * kTick.count() / 1000)
                                     : buffer.size();
    auto next_up = std::chrono::steady_clock::now();
    auto next_trickle = next_up;
    bool open = server >= 0;
    while (open && !stopping_) {
      const auto now = std::chrono::steady_clock::now();
      const bool answers_held = up > kLargeRequest && link_.answers != LargeRequestAnswers::relayed;
      // Each side is read only when its turn has come, so the link keeps its pace.
      const bool up_turn = now >= next_up;
      const bool down_turn = !answers_held || link_.answers == LargeRequestAnswers::swallowed || now >= next_trickle;
      pollfd sides[2] = {{up_turn ? client : -1, POLLIN, 0}, {down_turn ? server : -1, POLLIN, 0}};
      if (poll(sides, 2, 10) < 0) break;
      if (sides[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = read(client, buffer.data(), std::min(per_tick, buffer.size()));
        open = got > 0 && write_all(server, buffer.data(), static_cast<std::size_t>(got));
        if (open) {
          up += static_cast<std::size_t>(got);
          carried_ += static_cast<std::size_t>(got);
        }
        if (link_.bytes_per_second) next_up = now + kTick;
      }
      if (open && (sides[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (!answers_held) {
          const ssize_t got = read(server, buffer.data(), buffer.size());
          open = got > 0 && write_all(client, buffer.data(), static_cast<std::size_t>(got));
        } else if (link_.answers == LargeRequestAnswers::swallowed) {
          open = read(server, buffer.data(), buffer.size()) > 0;
        } else {
          // One byte of the answer every half second: always moving, never done in time.
          const ssize_t got = read(server, buffer.data(), 1);
          open = got > 0 && write_all(client, buffer.data(), 1);
          next_trickle = now + std::chrono::milliseconds(500);
        }
      }
    }
    if (server >= 0) close(server);
    close(client);
  }

  static bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t wrote = write(fd, data, size);
      if (wrote <= 0) return false;
      data += wrote;
      size -= static_cast<std::size_t>(wrote);
    }
    return true;
  }

  std::filesystem::path server_;
  Link link_;
  std::string previous_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> carried_{0};
  std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::thread accepting_;
};

}  // namespace quillora::print::testing
