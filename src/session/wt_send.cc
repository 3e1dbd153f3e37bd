#include "session/wt_send.h"

#include "proto/framing.h"
#include "testmode/input.h"
#include "testmode/switch.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

namespace {
std::atomic<FrameSentHook> g_sent_hook{nullptr};
}  // namespace

void wt_send_set_hook(FrameSentHook hook) { g_sent_hook.store(hook); }

size_t wt_datagram_size(std::optional<size_t> max_payload, uint64_t stream_id) {
  if (!max_payload) return 1200;
  size_t prefix = stream_id < 256 ? 1 : stream_id < 65536 ? 2 : stream_id < (uint64_t{1} << 32) ? 4 : 8;
  return *max_payload > prefix ? *max_payload - prefix : 0;
}

Result<SentFrame> wt_send_frame(DatagramConn& conn, const EncodedFrame& frame, uint32_t& counter,
                                const RetransmitPut* store) {
  auto max = conn.max_datagram_payload();
  size_t size = max ? *max : 1200;
  // The number is used up first, so a dropped or failed frame leaves a gap the viewer sees.
  uint32_t sequence = counter;
  counter = sequence + 1;
  if (test_mode_enabled()) {
    auto& drops = testmode_drop_frames();
    uint32_t left = drops.load();
    while (left > 0) {
      if (drops.compare_exchange_weak(left, left - 1)) return SentFrame{sequence, 0};
    }
  }
  uint8_t flags = static_cast<uint8_t>((frame.keyframe ? 1 : 0) | (frame.hevc ? 2 : 0) | (frame.same_picture ? 4 : 0));
  auto datagrams = proto_fragment_frame(frame.data, frame.stream, sequence, flags, frame.timestamp_us, size);
  if (!datagrams) return datagrams.error();
  if (test_mode_enabled() && testmode_corrupt_next_frame().exchange(false)) {
    if (!datagrams->empty() && !datagrams->back().empty()) datagrams->back().back() ^= 0xFF;
  }
  uint64_t bytes = 0;
  for (const auto& d : *datagrams) {
    if (auto r = conn.send_datagram(d); !r) {
      // A fragment the queue can't take is one the viewer asks for again from the store below.
      if (wt::datagram_queue_full(r.error())) continue;
      return r.error();
    }
    bytes += d.size();
  }
  if (auto hook = g_sent_hook.load(std::memory_order_relaxed)) hook(frame, sequence);
  if (store) (*store)(frame.stream, sequence, std::move(*datagrams));
  return SentFrame{sequence, bytes};
}

}  // namespace quelt::session
