// Kept apart from libcups's headers: the kernel's TCP_INFO record, with its byte counts, is
// declared only by <linux/tcp.h>, which can't stand beside the C library's <netinet/tcp.h>.
#include "print/socket_progress.hpp"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace quillora::print {

SocketProgress socket_progress(int fd) noexcept {
  SocketProgress progress;
  if (fd < 0) return progress;
  int queued = 0;
  if (ioctl(fd, SIOCOUTQ, &queued) == 0) progress.queued = queued;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
    progress.taken = info.tcpi_bytes_acked;
    progress.received = info.tcpi_bytes_received;
  }
  return progress;
}

}  // namespace quillora::print
