// UDP socket set-up shared by both roles.
#include "webtransport/udp.h"

#include <sys/socket.h>

namespace quelt::wt {

// Large socket buffers keep bursts from being dropped; past the system
// limit only a privileged process gets them.
void udp_socket_buffers(int fd) {
  const int size = 8 << 20;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace quelt::wt
