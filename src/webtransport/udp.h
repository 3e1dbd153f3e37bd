// UDP socket pieces shared by the server endpoint and the client: socket
// set-up, and batched receiving with GRO super-packets split back into the
// datagrams the peer sent.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quelt::wt {

// Receive buffer per message: room for the largest UDP payload, which is
// also the largest GRO super-packet.
inline constexpr size_t kRecvBuf = 65536;
// Messages taken from the socket per system call on the server.
inline constexpr size_t kRecvBatch = 32;

// Large socket buffers, so that bursts are not dropped, and GRO where the
// kernel has it.
void udp_socket_buffers(int fd);

struct RxPacket {
  const uint8_t* data;
  size_t len;
  const sockaddr* addr;
  socklen_t addr_len;
};

// recvmmsg into buffers kept from call to call.
class UdpReceiver {
 public:
  explicit UdpReceiver(size_t batch);
  // Reads what is waiting, up to the batch; false when nothing was.
  bool receive(int fd);
  // The datagrams of the last receive, in order.
  const std::vector<RxPacket>& packets() const { return packets_; }

 private:
  size_t batch_;
  // Left uninitialised: the kernel writes before we read, and zeroing a
  // connection's half megabyte shows in the cost of opening it.
  std::unique_ptr<uint8_t[]> bufs_;
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iovs_;
  std::vector<sockaddr_storage> addrs_;
  std::vector<uint8_t> control_;
  std::vector<RxPacket> packets_;
};

}  // namespace quelt::wt
