#pragma once
// How far a connection's traffic has got, as the kernel counts it: what a client that hands a
// large request over can watch to tell a slow peer from a silent one.

#include <cstdint>

namespace quillora::print {

struct SocketProgress {
  std::int64_t queued = -1;    // bytes written and not yet taken by the peer; -1: unknown
  std::uint64_t taken = 0;     // bytes the peer has acknowledged so far (TCP only)
  std::uint64_t received = 0;  // bytes received from the peer so far (TCP only)
  bool operator==(const SocketProgress&) const = default;
};

// The socket's progress now; any change between two readings means that something moved.
SocketProgress socket_progress(int fd) noexcept;

}  // namespace quillora::print
