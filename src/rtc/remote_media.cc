#include "rtc/remote_media.h"

#include "rtc/rtp.h"

namespace quelt::rtc {

namespace {

constexpr std::string_view kExtRtpStreamId = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
constexpr std::string_view kExtRepairedRtpStreamId = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";

struct CodecRow {
  uint8_t payload_type;
  std::string_view profile_level_id;
};
constexpr CodecRow kCodecs[] = {{102, "640033"}, {104, "640c33"}, {106, "4d0033"}, {108, "42e033"}};

void register_defaults(MediaEngine& e) {
  e.add_feedback(MediaKind::kVideo, "nack");
  e.add_feedback(MediaKind::kVideo, "nack pli");
  for (auto kind : {MediaKind::kVideo, MediaKind::kAudio}) {
    (void)e.add_extension(kind, std::string(kExtMid));
    (void)e.add_extension(kind, std::string(kExtRtpStreamId));
    (void)e.add_extension(kind, std::string(kExtRepairedRtpStreamId));
  }
  (void)e.add_extension(MediaKind::kVideo, std::string(kExtPlayoutDelay));
}

}  // namespace

RtpCodec h264_codec_params(uint8_t payload_type, std::string_view profile_level_id) {
  RtpCodec c;
  c.payload_type = payload_type;
  c.mime = "video/H264";
  c.clock_rate = 90000;
  c.fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=" + std::string(profile_level_id);
  c.feedback = {"ccm fir"};
  return c;
}

Result<MediaEngine> remote_media_engine() {
  MediaEngine e;
  for (const auto& row : kCodecs) {
    if (auto r = e.add_video_codec(h264_codec_params(row.payload_type, row.profile_level_id)); !r.ok())
      return r.error();
    RtpCodec rtx;
    rtx.payload_type = uint8_t(row.payload_type + 1);
    rtx.mime = "video/rtx";
    rtx.clock_rate = 90000;
    rtx.fmtp = "apt=" + std::to_string(row.payload_type);
    if (auto r = e.add_video_codec(std::move(rtx)); !r.ok()) return r.error();
  }
  register_defaults(e);
  return e;
}

MediaEngine empty_media_engine() {
  MediaEngine e;
  register_defaults(e);
  return e;
}

Result<void> register_transport_cc(MediaEngine& engine) {
  for (auto kind : {MediaKind::kVideo, MediaKind::kAudio}) {
    engine.add_feedback(kind, "transport-cc");
    if (auto r = engine.add_extension(kind, std::string(kExtTransportCc)); !r.ok()) return r;
  }
  return {};
}

size_t offer_video_sections(std::string_view sdp) {
  size_t count = 0, at = 0;
  while (at < sdp.size() && count < kMaxVideoSections) {
    size_t end = sdp.find('\n', at);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 7 && line.starts_with("m=video")) ++count;
    at = end + 1;
  }
  return count;
}

std::vector<RtpCodec> h264_codecs_packetized(const std::vector<RtpCodec>& negotiated) {
  std::vector<RtpCodec> out;
  for (const auto& c : negotiated) {
    if (mime_is(c.mime, "video/h264") && c.fmtp.find("packetization-mode=1") != std::string::npos) out.push_back(c);
  }
  return out;
}

}  // namespace quelt::rtc
