#include "rtc/video_track.h"

#include <algorithm>

#include "rtc/peer_core.h"
#include "rtc/remote_media.h"

namespace quelt::rtc {

const TrackSpec& VideoTrack::spec() const { return core_->spec; }
size_t VideoTrack::index() const { return core_->index; }

std::vector<RtpCodec> VideoTrack::negotiated_codecs() const {
  std::lock_guard lock(core_->mu);
  return core_->negotiated;
}

Result<void> VideoTrack::write_sample(std::span<const uint8_t> access_unit, std::chrono::microseconds since_previous,
                                      uint8_t payload_type) {
  std::vector<OutPacket> packets;
  {
    std::lock_guard lock(core_->mu);
    const auto usable = h264_codecs_packetized(core_->negotiated);
    if (std::none_of(usable.begin(), usable.end(), [&](const RtpCodec& c) { return c.payload_type == payload_type; })) {
      return make_error("payload type " + std::to_string(payload_type) + " isn't negotiated H.264");
    }
    packets = core_->packetizer.packetize(access_unit, since_previous, payload_type);
  }
  if (!packets.empty()) core_->post_packets(std::move(packets));
  return {};
}

boost::asio::awaitable<std::optional<std::vector<KeyframeRequestKind>>> VideoTrack::read_feedback() {
  auto first = co_await core_->feedback.next();
  if (!first) co_return std::nullopt;
  std::vector<KeyframeRequestKind> batch{*first};
  while (auto more = core_->feedback.try_next()) batch.push_back(*more);
  co_return batch;
}

}  // namespace quelt::rtc
