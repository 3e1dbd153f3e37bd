// Process-wide counts of what the transport dropped on purpose, so that a
// loss can be placed: at our sending socket, in our datagram queue, or at
// a reader that did not keep up; and of what held queued datagrams back.
#pragma once

#include <atomic>
#include <cstdint>

namespace quelt::wt {

struct DropCounters {
  // Packets the kernel refused to send (socket buffer full): lost as on a
  // congested link; QUIC resends what was reliable.
  std::atomic<uint64_t> send_refused{0};
  // Queued datagrams the QUIC layer would not take and that were dropped.
  std::atomic<uint64_t> datagrams_unsent{0};
  // Received datagrams dropped because the session's reader fell behind.
  std::atomic<uint64_t> datagrams_inbox_full{0};
  // Sends that ended with datagrams still queued, by what held them: the
  // congestion window (waiting for acknowledgements), or pacing and the
  // send quantum (waiting for the next send time). Not losses: they tell
  // why a sender's queue fills when the CPU is not the limit.
  std::atomic<uint64_t> holds_cwnd{0};
  std::atomic<uint64_t> holds_pacing{0};
  // UDP packets the kernel took from our sockets.
  std::atomic<uint64_t> packets_sent{0};
};

DropCounters& drop_counters();

}  // namespace quelt::wt
