#include "rtc/track_packetizer.h"

#include <algorithm>

#include "rtc/h264_packetizer.h"

namespace quelt::rtc {

TrackPacketizer::TrackPacketizer(uint32_t ssrc, uint16_t first_sequence, uint32_t first_timestamp, RtpExtensionIds ids,
                                 std::string mid)
    : ssrc_(ssrc), sequence_(first_sequence), first_timestamp_(first_timestamp), ids_(ids), mid_(std::move(mid)) {}

void TrackPacketizer::set_extensions(RtpExtensionIds ids, std::string mid) {
  ids_ = ids;
  mid_ = std::move(mid);
}

std::vector<OutPacket> TrackPacketizer::packetize(std::span<const uint8_t> access_unit,
                                                  std::chrono::microseconds since_previous, uint8_t payload_type) {
  // The header with every extension: 12 + 4 + 3 + 4 + 1 + the mid, in words.
  const size_t ext =
      (ids_.mid || ids_.transport_cc || ids_.playout_delay) ? 4 + ((3 + 4 + 1 + mid_.size() + 3) / 4) * 4 : 0;
  const size_t max_payload = kMaxRtpPacket - kRtpHeaderSize - ext - 2;
  const PacketPlan plan = h264_packetize(access_unit, max_payload);
  // The picture is stamped after its own gap, so each timestamp is its
  // capture time at 90 kHz; the first picture keeps the first timestamp.
  if (started_) elapsed_us_ += uint64_t(std::max<int64_t>(0, since_previous.count()));
  started_ = true;
  std::vector<OutPacket> out;
  out.reserve(plan.packets());
  for (size_t i = 0; i < plan.packets(); ++i) {
    RtpHeader h;
    h.payload_type = payload_type;
    h.marker = i + 1 == plan.packets();
    h.sequence = sequence_++;
    h.timestamp = uint32_t(first_timestamp_ + elapsed_us_ * 90 / 1000);
    h.ssrc = ssrc_;
    out.push_back(rtp_build(h, ids_, mid_, plan.payload_size(i), [&](uint8_t* dst) { plan.write(i, dst); }));
  }
  return out;
}

}  // namespace quelt::rtc
