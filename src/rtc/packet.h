// One outgoing RTP packet on its way through the chain. Its bytes are
// written once and shared: the retransmission history and the pacer hold the
// same buffer; the transport copies it for SRTP, filling in the
// transport-wide sequence number that the chain gives each sending.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "rtc/rtp.h"

namespace quelt::rtc {

struct OutPacket {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  uint32_t ssrc = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint8_t payload_type = 0;
  bool marker = false;
  uint16_t payload_offset = 0;
  uint16_t twcc_offset = 0;  // 0: the packet has no transport-wide number
  uint16_t transport_sequence = 0;
  bool retransmission = false;
  size_t size() const { return bytes ? bytes->size() : 0; }
};

// The header, the extensions and `payload_size` bytes that `fill` writes.
template <class Fill>
OutPacket rtp_build(const RtpHeader& h, const RtpExtensionIds& ids, std::string_view mid, size_t payload_size,
                    Fill&& fill) {
  auto buf = std::make_shared<std::vector<uint8_t>>();
  buf->reserve(kRtpHeaderSize + 24 + payload_size);
  OutPacket p;
  p.twcc_offset = uint16_t(rtp_write_header(*buf, h, ids, mid));
  p.payload_offset = uint16_t(buf->size());
  buf->resize(buf->size() + payload_size);
  fill(buf->data() + p.payload_offset);
  p.bytes = std::move(buf);
  p.ssrc = h.ssrc;
  p.sequence = h.sequence;
  p.timestamp = h.timestamp;
  p.payload_type = h.payload_type;
  p.marker = h.marker;
  return p;
}

}  // namespace quelt::rtc
