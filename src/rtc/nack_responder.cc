#include "rtc/nack_responder.h"

#include <cstring>

namespace quelt::rtc {

void RtxHistory::store(const OutPacket& p) {
  Entry& e = ring_[p.sequence % kRtxHistory];
  e.packet = p;
  e.resent.reset();
}

const OutPacket* RtxHistory::find(uint16_t sequence) const {
  const Entry& e = ring_[sequence % kRtxHistory];
  if (!e.packet.bytes || e.packet.sequence != sequence) return nullptr;
  return &e.packet;
}

bool RtxHistory::may_resend(uint16_t sequence, Instant now) {
  Entry& e = ring_[sequence % kRtxHistory];
  if (!e.packet.bytes || e.packet.sequence != sequence) return false;
  if (e.resent && now - *e.resent < std::chrono::milliseconds(100)) return false;
  e.resent = now;
  return true;
}

OutPacket rtx_build(const OutPacket& original, RtxStream& rtx, uint8_t rtx_payload_type) {
  RtpHeader h;
  h.payload_type = rtx_payload_type;
  h.marker = original.marker;
  h.sequence = rtx.next_sequence++;
  h.timestamp = original.timestamp;
  h.ssrc = rtx.ssrc;
  const auto& bytes = *original.bytes;
  const size_t payload = bytes.size() - original.payload_offset;
  OutPacket p = rtp_build(h, rtx.ids, rtx.mid, 2 + payload, [&](uint8_t* out) {
    put_u16(out, original.sequence);
    std::memcpy(out + 2, bytes.data() + original.payload_offset, payload);
  });
  p.retransmission = true;
  return p;
}

}  // namespace quelt::rtc
