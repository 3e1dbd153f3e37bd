#include "webtransport/udp_tx.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "webtransport/counters.h"

namespace quelt::wt {

namespace {

// The kernel allows at most 64 segments per GSO message.
constexpr size_t kMaxSegments = 64;

// Cleared for the whole process at the first GSO message the kernel
// refuses; from then on each packet goes as its own message.
std::atomic<bool> g_gso{true};

bool same_addr(const sockaddr_storage& a, socklen_t a_len, const ngtcp2_addr& b) {
  return a_len == b.addrlen && std::memcmp(&a, b.addr, a_len) == 0;
}

// Sends msgs[0..n), retrying on EINTR; gives the count sent and the errno of
// the first failure (0 when all went).
std::pair<size_t, int> send_all(int fd, mmsghdr* msgs, size_t n) {
  size_t done = 0;
  while (done < n) {
    const int r = ::sendmmsg(fd, msgs + done, static_cast<unsigned>(n - done), MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {done, errno};
    }
    done += static_cast<size_t>(r);
  }
  return {done, 0};
}

}  // namespace

bool udp_gso_in_use() { return g_gso.load(std::memory_order_relaxed); }

TxBatch::TxBatch(size_t max_packets, size_t max_packet) : max_packet_(max_packet), buf_(max_packets * max_packet) {
  runs_.reserve(max_packets);
  msgs_.reserve(max_packets);
  iovs_.reserve(max_packets);
  control_.resize(max_packets * CMSG_SPACE(sizeof(uint16_t)));
}

void TxBatch::commit(size_t len, const ngtcp2_addr& remote) {
  if (len == 0) return;
  if (!runs_.empty()) {
    Run& r = runs_.back();
    if (!r.closed && len <= r.seg && r.count < kMaxSegments && same_addr(r.addr, r.addr_len, remote)) {
      r.len += len;
      ++r.count;
      if (len < r.seg) r.closed = true;  // only the last segment may be shorter
      used_ += len;
      return;
    }
  }
  Run r;
  r.off = used_;
  r.len = len;
  r.seg = len;
  r.count = 1;
  std::memcpy(&r.addr, remote.addr, remote.addrlen);
  r.addr_len = remote.addrlen;
  runs_.push_back(r);
  used_ += len;
}

void TxBatch::send_plain(int fd, const Run& run) {
  msgs_.clear();
  iovs_.clear();
  for (size_t off = 0; off < run.len; off += run.seg) {
    iovs_.push_back(iovec{buf_.data() + run.off + off, std::min(run.seg, run.len - off)});
  }
  for (auto& iov : iovs_) {
    mmsghdr m{};
    m.msg_hdr.msg_name = const_cast<sockaddr_storage*>(&run.addr);
    m.msg_hdr.msg_namelen = run.addr_len;
    m.msg_hdr.msg_iov = &iov;
    m.msg_hdr.msg_iovlen = 1;
    msgs_.push_back(m);
  }
  const auto [done, err] = send_all(fd, msgs_.data(), msgs_.size());
  drop_counters().packets_sent.fetch_add(done, std::memory_order_relaxed);
  if (err != 0) drop_counters().send_refused.fetch_add(msgs_.size() - done, std::memory_order_relaxed);
}

void TxBatch::send(int fd) {
  if (runs_.empty()) return;
  const bool gso = g_gso.load(std::memory_order_relaxed);
  msgs_.clear();
  iovs_.clear();
  iovs_.resize(runs_.size());
  size_t first_plain = runs_.size();
  for (size_t i = 0; i < runs_.size(); ++i) {
    Run& r = runs_[i];
    if (!gso && r.count > 1) {
      first_plain = i;
      break;
    }
    iovs_[i] = iovec{buf_.data() + r.off, r.len};
    mmsghdr m{};
    m.msg_hdr.msg_name = &r.addr;
    m.msg_hdr.msg_namelen = r.addr_len;
    m.msg_hdr.msg_iov = &iovs_[i];
    m.msg_hdr.msg_iovlen = 1;
    if (r.count > 1) {
      uint8_t* control = control_.data() + i * CMSG_SPACE(sizeof(uint16_t));
      std::memset(control, 0, CMSG_SPACE(sizeof(uint16_t)));
      m.msg_hdr.msg_control = control;
      m.msg_hdr.msg_controllen = CMSG_SPACE(sizeof(uint16_t));
      cmsghdr* cm = CMSG_FIRSTHDR(&m.msg_hdr);
      cm->cmsg_level = SOL_UDP;
      cm->cmsg_type = UDP_SEGMENT;
      cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const uint16_t seg = static_cast<uint16_t>(r.seg);
      std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
    }
    msgs_.push_back(m);
  }
  size_t next = msgs_.size();
  if (!msgs_.empty()) {
    auto [done, err] = send_all(fd, msgs_.data(), msgs_.size());
    uint64_t sent = 0;
    for (size_t i = 0; i < done; ++i) sent += runs_[i].count;
    drop_counters().packets_sent.fetch_add(sent, std::memory_order_relaxed);
    if (err != 0 && err != EAGAIN && err != EWOULDBLOCK && runs_[done].count > 1) {
      // No GSO here (or not for this device): one packet a message from now on.
      g_gso.store(false, std::memory_order_relaxed);
      next = done;
    } else {
      // A full socket buffer drops the rest, as the network would; QUIC's
      // loss recovery resends what mattered.
      if (err != 0) {
        uint64_t dropped = 0;
        for (size_t i = done; i < msgs_.size(); ++i) dropped += runs_[i].count;
        drop_counters().send_refused.fetch_add(dropped, std::memory_order_relaxed);
      }
      next = runs_.size();
    }
  }
  for (size_t i = std::min(next, first_plain); i < runs_.size(); ++i) send_plain(fd, runs_[i]);
  runs_.clear();
  used_ = 0;
}

}  // namespace quelt::wt
