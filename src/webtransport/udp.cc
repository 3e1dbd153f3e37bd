// UDP socket set-up and receiving, shared by both roles.
#include "webtransport/udp.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quelt::wt {

namespace {
constexpr size_t kControl = CMSG_SPACE(sizeof(int));
}  // namespace

// Large socket buffers keep bursts from being dropped; past the system
// limit only a privileged process gets them.
void udp_socket_buffers(int fd) {
  const int size = 8 << 20;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  // GRO hands a run of datagrams from one sender over as one message; on
  // loopback it also spares the kernel splitting our GSO sends. Without it
  // each datagram comes alone, which the receiver handles the same way.
  const int one = 1;
  ::setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one);
}

UdpReceiver::UdpReceiver(size_t batch)
    : batch_(batch),
      bufs_(new uint8_t[batch * kRecvBuf]),
      msgs_(batch),
      iovs_(batch),
      addrs_(batch),
      control_(batch * kControl) {
  packets_.reserve(batch * 4);
}

bool UdpReceiver::receive(int fd) {
  packets_.clear();
  for (size_t i = 0; i < batch_; ++i) {
    iovs_[i] = iovec{bufs_.get() + i * kRecvBuf, kRecvBuf};
    std::memset(&msgs_[i], 0, sizeof msgs_[i]);
    msgs_[i].msg_hdr.msg_iov = &iovs_[i];
    msgs_[i].msg_hdr.msg_iovlen = 1;
    msgs_[i].msg_hdr.msg_name = &addrs_[i];
    msgs_[i].msg_hdr.msg_namelen = sizeof addrs_[i];
    msgs_[i].msg_hdr.msg_control = control_.data() + i * kControl;
    msgs_[i].msg_hdr.msg_controllen = kControl;
  }
  int n;
  do {
    n = ::recvmmsg(fd, msgs_.data(), static_cast<unsigned>(batch_), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (int i = 0; i < n; ++i) {
    const msghdr& h = msgs_[static_cast<size_t>(i)].msg_hdr;
    const uint8_t* data = bufs_.get() + static_cast<size_t>(i) * kRecvBuf;
    const size_t len = msgs_[static_cast<size_t>(i)].msg_len;
    size_t seg = len;
    for (cmsghdr* cm = CMSG_FIRSTHDR(const_cast<msghdr*>(&h)); cm; cm = CMSG_NXTHDR(const_cast<msghdr*>(&h), cm)) {
      if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
        int gso = 0;
        std::memcpy(&gso, CMSG_DATA(cm), sizeof gso);
        if (gso > 0) seg = static_cast<size_t>(gso);
      }
    }
    const auto* addr = reinterpret_cast<const sockaddr*>(&addrs_[static_cast<size_t>(i)]);
    for (size_t off = 0; off < len; off += seg)
      packets_.push_back(RxPacket{data + off, std::min(seg, len - off), addr, h.msg_namelen});
  }
  return true;
}

}  // namespace quelt::wt
