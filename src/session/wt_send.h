// Sending one encoded frame to a viewer as WebTransport datagrams: the
// datagram size, the frame's sequence number, and the two test-mode faults
// the self-test uses (dropped frames, one corrupted datagram).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "capture/video_types.h"

namespace quelt::session {

// What the sender needs of a session's connection.
class DatagramConn {
 public:
  virtual ~DatagramConn() = default;
  // The largest datagram payload the session can send now, its own prefix
  // already taken off; none when the peer takes no datagrams.
  virtual std::optional<size_t> max_datagram_payload() const = 0;
  virtual Result<void> send_datagram(std::span<const uint8_t> datagram) = 0;
};

// The payload left for a fragment when the connection allows `max_payload`
// and the session's stream id is `stream_id` (its quarter id prefixes each
// datagram as a variable-length integer); 1200 when unknown.
size_t wt_datagram_size(std::optional<size_t> max_payload_before_prefix, uint64_t stream_id);

// Takes the datagrams of a frame that went out whole (stream, sequence).
using RetransmitPut = std::function<void(uint8_t, uint32_t, std::vector<std::vector<uint8_t>>)>;

struct SentFrame {
  uint32_t sequence = 0;
  uint64_t bytes = 0;  // 0 when test mode dropped the frame
};

Result<SentFrame> wt_send_frame(DatagramConn& conn, const EncodedFrame& frame, uint32_t& counter,
                                const RetransmitPut* store);

// Called on the sending thread right after the last datagram of a frame went
// to the transport, for measuring the send path; none in the host, where it
// costs one load per frame.
using FrameSentHook = void (*)(const EncodedFrame& frame, uint32_t sequence);
void wt_send_set_hook(FrameSentHook hook);

}  // namespace quelt::session
