// UDP socket pieces shared by the server endpoint and the client.
#pragma once

#include <cstddef>

namespace quelt::wt {

// Receive buffer per datagram: room for the largest UDP payload.
inline constexpr size_t kRecvBuf = 65536;
// Datagrams taken from the socket per system call on the server.
inline constexpr size_t kRecvBatch = 32;

// Large socket buffers, so that bursts are not dropped.
void udp_socket_buffers(int fd);

}  // namespace quelt::wt
