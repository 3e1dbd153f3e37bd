// What a peer can send: its codecs, the RTCP feedback and the RTP header
// extensions it takes part in, and the H.264 profile rules used to match
// them against an offer (RFC 6184 section 8.2.2: the profile must match, the
// level is free).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quelt::rtc {

struct RtpCodec {
  uint8_t payload_type = 0;
  std::string mime;  // "video/H264", "video/rtx"
  uint32_t clock_rate = 90000;
  uint16_t channels = 0;
  std::string fmtp;                   // format parameters as in a=fmtp
  std::vector<std::string> feedback;  // as in a=rtcp-fb: "ccm fir", "nack", "nack pli", "transport-cc"
  bool operator==(const RtpCodec&) const = default;
};

enum class MediaKind { kVideo, kAudio };

struct MediaEngine {
  std::vector<RtpCodec> video_codecs;
  // Engine-wide: given to every media codec of the kind (not to RTX).
  std::vector<std::string> video_feedback, audio_feedback;
  std::vector<std::string> video_extensions, audio_extensions;  // URIs

  Result<void> add_video_codec(RtpCodec codec);
  void add_feedback(MediaKind kind, std::string feedback);
  Result<void> add_extension(MediaKind kind, std::string uri);
  bool has_extension(MediaKind kind, std::string_view uri) const;
};

// Format parameters "a=1;b=2" as pairs, white space around pieces trimmed.
std::vector<std::pair<std::string, std::string>> fmtp_params(std::string_view fmtp);
std::optional<std::string> fmtp_get(std::string_view fmtp, std::string_view key);

enum class H264Profile { kConstrainedBaseline, kBaseline, kMain, kConstrainedHigh, kHigh, kPredictiveHigh444 };

struct H264ProfileLevel {
  H264Profile profile = H264Profile::kBaseline;
  uint8_t level = 0;  // level_idc
  bool operator==(const H264ProfileLevel&) const = default;
};

// Six hex digits (profile_idc, constraint flags, level_idc); nothing for a
// text that isn't, or names no profile WebRTC uses.
std::optional<H264ProfileLevel> h264_profile_level_parse(std::string_view hex);
// The profile of an H.264 codec's format parameters; a missing
// profile-level-id means Baseline at level 1 (RFC 6184).
std::optional<H264ProfileLevel> h264_fmtp_profile(std::string_view fmtp);
// packetization-mode, 0 when missing.
int h264_packetization_mode(std::string_view fmtp);

bool mime_is(std::string_view mime, std::string_view want);  // ASCII case ignored

}  // namespace quelt::rtc
