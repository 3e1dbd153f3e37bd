// Outgoing packets of one connection, gathered during a flush and handed to
// the kernel together: runs of equal-sized packets as one GSO message
// (UDP_SEGMENT) where the kernel takes it, all messages in one sendmmsg.
// Reused from flush to flush, so the hot path allocates nothing.
#pragma once

#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelt::wt {

class TxBatch {
 public:
  TxBatch(size_t max_packets, size_t max_packet);

  // Where the next packet is to be written; max_packet bytes of room.
  uint8_t* next() { return buf_.data() + used_; }
  // Takes the packet of len bytes written at next(), for the remote address.
  void commit(size_t len, const ngtcp2_addr& remote);
  bool full() const { return used_ + max_packet_ > buf_.size(); }
  bool empty() const { return runs_.empty(); }
  // Sends everything gathered and empties the batch.
  void send(int fd);

 private:
  struct Run {
    size_t off = 0;
    size_t len = 0;
    size_t seg = 0;
    size_t count = 0;
    bool closed = false;  // ended by a shorter packet
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
  };
  void send_plain(int fd, const Run& run);

  size_t max_packet_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  std::vector<Run> runs_;
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iovs_;
  std::vector<uint8_t> control_;
};

// Whether the kernel took GSO messages so far (tests, benchmark notes).
bool udp_gso_in_use();

}  // namespace quelt::wt
