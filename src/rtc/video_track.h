// One outgoing H.264 track of a peer: a copyable handle usable from any
// task. A sample is packetized on the writer's thread and handed to the
// peer's chain; the browser's picture-loss and full-intra requests come back
// through the feedback reader.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "rtc/chain.h"
#include "rtc/codecs.h"

namespace quelt::rtc {

struct TrackSpec {
  uint32_t ssrc = 0;
  uint32_t rtx_ssrc = 0;
  std::string stream_id;
  std::string track_id;
  std::string label;
};

struct TrackCore;

class VideoTrack {
 public:
  VideoTrack() = default;
  explicit VideoTrack(std::shared_ptr<TrackCore> core) : core_(std::move(core)) {}

  const TrackSpec& spec() const;
  // Which of the peer's tracks (0 for the first video section).
  size_t index() const;
  // The codecs negotiated for the track's section, as the sender reports
  // them; empty before the answer or when the section was refused.
  std::vector<RtpCodec> negotiated_codecs() const;
  // One Annex B access unit with the payload type of a negotiated H.264
  // codec, `since_previous` after the previous one's capture: its RTP
  // timestamp is the last one advanced by that gap.
  Result<void> write_sample(std::span<const uint8_t> access_unit, std::chrono::microseconds since_previous,
                            uint8_t payload_type);
  // The next requests for a keyframe (one or more, as they came); nothing
  // once the peer has ended. One task at a time reads.
  boost::asio::awaitable<std::optional<std::vector<KeyframeRequestKind>>> read_feedback();

  explicit operator bool() const { return core_ != nullptr; }
  const std::shared_ptr<TrackCore>& core() const { return core_; }

 private:
  std::shared_ptr<TrackCore> core_;
};

}  // namespace quelt::rtc
