// What a remote peer of the host offers to send, fixed for every browser:
// H.264 only (High, Constrained High, Main and Constrained Baseline, each
// with its RTX), the feedback and header extensions congestion control
// needs, and at most one track per video section of the offer, four at most.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rtc/codecs.h"

namespace quelt::rtc {

inline constexpr size_t kMaxVideoSections = 4;

// An H.264 entry: clock 90000, "level-asymmetry-allowed=1;packetization-mode=1;
// profile-level-id=<id>", feedback "ccm fir".
RtpCodec h264_codec_params(uint8_t payload_type, std::string_view profile_level_id);

// The codec table, 102 to 109 (each H.264 entry followed by its RTX), and
// the stack's default registrations (NACK, PLI, MID, RTP stream ids).
Result<MediaEngine> remote_media_engine();
// The empty engine of a peer without video: no codecs, the defaults only.
MediaEngine empty_media_engine();
// Transport-cc feedback and the transport-wide sequence extension, for
// video and then audio.
Result<void> register_transport_cc(MediaEngine& engine);

// How many "m=video" lines the offer has, at most four.
size_t offer_video_sections(std::string_view sdp);

// The negotiated codecs a video sender can use: H.264 (the MIME type in any
// case) in packetization mode 1, in negotiated order.
std::vector<RtpCodec> h264_codecs_packetized(const std::vector<RtpCodec>& negotiated);

}  // namespace quelt::rtc
