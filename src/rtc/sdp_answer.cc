#include "rtc/sdp_answer.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/number.h"

namespace quelt::rtc {

namespace {

bool offered_feedback(const RtpCodec& offered, std::string_view fb) {
  return std::find(offered.feedback.begin(), offered.feedback.end(), fb) != offered.feedback.end();
}

// Our format parameters for an offered H.264 codec that matched one of ours:
// our own, with the level lowered to the offer's unless it allows asymmetry.
std::string h264_answer_fmtp(const RtpCodec& offered, const RtpCodec& ours) {
  if (fmtp_get(offered.fmtp, "level-asymmetry-allowed") == "1") return ours.fmtp;
  const auto theirs = h264_fmtp_profile(offered.fmtp);
  auto plid = fmtp_get(ours.fmtp, "profile-level-id");
  if (!theirs || !plid || plid->size() != 6) return ours.fmtp;
  const auto mine = h264_profile_level_parse(*plid);
  if (!mine || mine->level <= theirs->level) return ours.fmtp;
  constexpr const char* kHex = ::quelt::text::kHexLower;
  std::string lowered = plid->substr(0, 4);
  lowered += kHex[theirs->level >> 4];
  lowered += kHex[theirs->level & 15];
  std::string out;
  for (auto& [k, v] : fmtp_params(ours.fmtp)) {
    if (!out.empty()) out += ';';
    out += k;
    if (!v.empty() || k == "profile-level-id") out += "=" + (k == "profile-level-id" ? lowered : v);
  }
  return out;
}

// The engine's H.264 codec with the same profile and packetization mode 1.
const RtpCodec* match_h264(const RtpCodec& offered, const MediaEngine& engine) {
  if (!mime_is(offered.mime, "video/H264") || offered.clock_rate != 90000) return nullptr;
  if (h264_packetization_mode(offered.fmtp) != 1) return nullptr;
  const auto theirs = h264_fmtp_profile(offered.fmtp);
  if (!theirs) return nullptr;
  for (const auto& c : engine.video_codecs) {
    if (!mime_is(c.mime, "video/H264") || h264_packetization_mode(c.fmtp) != 1) continue;
    const auto ours = h264_fmtp_profile(c.fmtp);
    if (ours && ours->profile == theirs->profile) return &c;
  }
  return nullptr;
}

void negotiate_video(const OfferSection& o, const MediaEngine& engine, SectionAnswer& a) {
  const bool engine_has_rtx = std::any_of(engine.video_codecs.begin(), engine.video_codecs.end(),
                                          [](const RtpCodec& c) { return mime_is(c.mime, "video/rtx"); });
  for (const auto& offered : o.codecs) {
    const RtpCodec* ours = match_h264(offered, engine);
    if (!ours) continue;
    RtpCodec c;
    c.payload_type = offered.payload_type;
    c.mime = "video/H264";
    c.clock_rate = 90000;
    c.fmtp = h264_answer_fmtp(offered, *ours);
    std::vector<std::string> wanted = ours->feedback;
    for (const auto& fb : engine.video_feedback) {
      if (std::find(wanted.begin(), wanted.end(), fb) == wanted.end()) wanted.push_back(fb);
    }
    for (const auto& fb : wanted) {
      if (offered_feedback(offered, fb)) c.feedback.push_back(fb);
    }
    a.codecs.push_back(std::move(c));
    if (!engine_has_rtx) continue;
    if (auto rtx = rtx_payload_type(o.codecs, offered.payload_type)) {
      RtpCodec r;
      r.payload_type = *rtx;
      r.mime = "video/rtx";
      r.clock_rate = 90000;
      r.fmtp = "apt=" + std::to_string(offered.payload_type);
      a.codecs.push_back(std::move(r));
    }
  }
  for (const auto& e : o.extensions) {
    if (e.id < 1 || e.id > 14 || !engine.has_extension(MediaKind::kVideo, e.uri)) continue;
    uint8_t* id = e.uri == kExtMid            ? &a.ids.mid
                  : e.uri == kExtTransportCc  ? &a.ids.transport_cc
                  : e.uri == kExtPlayoutDelay ? &a.ids.playout_delay
                                              : nullptr;
    if (!id) continue;  // only the ones our packets carry
    a.extensions.push_back(e);
    *id = uint8_t(e.id);
  }
}

void line(std::string& out, std::string_view text) {
  out += text;
  out += "\r\n";
}

}  // namespace

std::optional<uint8_t> rtx_payload_type(const std::vector<RtpCodec>& codecs, uint8_t payload_type) {
  for (const auto& c : codecs) {
    if (!mime_is(c.mime, "video/rtx")) continue;
    auto apt = fmtp_get(c.fmtp, "apt");
    if (apt && parse_decimal<uint8_t>(*apt, false) == payload_type) return c.payload_type;
  }
  return std::nullopt;
}

Result<Negotiation> negotiate(const OfferSummary& offer, const MediaEngine& engine, size_t tracks) {
  Negotiation n;
  size_t video_index = 0;
  bool have_transport = false;
  for (size_t i = 0; i < offer.sections.size(); ++i) {
    const OfferSection& o = offer.sections[i];
    SectionAnswer a;
    a.kind = o.kind;
    a.mid = o.mid;
    a.protocol = o.protocol;
    a.formats = o.formats.empty() ? std::vector<std::string>{"0"} : std::vector<std::string>{o.formats.front()};
    a.rtcp_rsize = o.rtcp_rsize;
    // Everything rides on one transport: the bundle's, or without a bundle
    // the first section's.
    const bool on_transport = offer.bundle.empty() ? i == 0 : o.in_bundle;
    const bool usable = on_transport && !o.mid.empty() && (o.port != 0 || (o.bundle_only && o.in_bundle));
    if (o.kind == "video") {
      const size_t index = video_index++;
      if (usable && index < tracks && o.protocol.find("RTP/SAVPF") != std::string::npos && o.rtcp_mux) {
        negotiate_video(o, engine, a);
        if (!a.codecs.empty()) {
          a.accepted = true;
          a.track = index;
          a.formats.clear();
          for (const auto& c : a.codecs) a.formats.push_back(std::to_string(c.payload_type));
          a.direction = (o.direction == Direction::kRecvOnly || o.direction == Direction::kSendRecv)
                            ? Direction::kSendOnly
                            : Direction::kInactive;
        }
      }
    } else if (o.kind == "application" && !n.data_section && usable &&
               o.protocol.find("DTLS/SCTP") != std::string::npos && !o.formats.empty() &&
               o.formats.front() == "webrtc-datachannel") {
      a.accepted = true;
      a.formats = o.formats;
      a.sctp_port = 5000;
      n.data_section = i;
      n.remote_sctp_port = o.sctp_port.value_or(5000);
      n.remote_max_message_size = o.max_message_size.value_or(kDefaultRemoteMaxMessageSize);
    }
    if (a.accepted) {
      n.bundle.push_back(a.mid);
      have_transport = true;
    }
    n.sections.push_back(std::move(a));
  }
  if (!have_transport) return make_error("nothing in the offer can be answered");
  return n;
}

std::string answer_write(const Negotiation& n, const std::vector<LocalTrack>& tracks, const LocalTransport& local) {
  std::string out;
  out.reserve(4096);
  line(out, "v=0");
  line(out, "o=- " + std::to_string(local.session_id) + " 2 IN IP4 127.0.0.1");
  line(out, "s=-");
  line(out, "t=0 0");
  std::string group = "a=group:BUNDLE";
  for (const auto& mid : n.bundle) group += " " + mid;
  line(out, group);
  line(out, "a=msid-semantic: WMS *");
  bool first = true;
  for (const auto& s : n.sections) {
    std::string m = "m=" + s.kind + (s.accepted ? " 9 " : " 0 ") + s.protocol;
    for (const auto& f : s.formats) m += " " + f;
    line(out, m);
    line(out, "c=IN IP4 0.0.0.0");
    if (!s.accepted) {
      if (!s.mid.empty()) line(out, "a=mid:" + s.mid);
      continue;
    }
    if (first) {
      for (const auto& c : local.candidates) line(out, "a=" + c);
      line(out, "a=end-of-candidates");
      first = false;
    }
    line(out, "a=ice-ufrag:" + local.ice_ufrag);
    line(out, "a=ice-pwd:" + local.ice_pwd);
    line(out, "a=fingerprint:" + fingerprint_text(local.fingerprint));
    line(out, "a=setup:active");
    line(out, "a=mid:" + s.mid);
    if (s.kind == "application") {
      line(out, "a=sctp-port:" + std::to_string(s.sctp_port));
      line(out, "a=max-message-size:" + std::to_string(kMaxMessageSize));
      continue;
    }
    for (const auto& e : s.extensions) line(out, "a=extmap:" + std::to_string(e.id) + " " + e.uri);
    const LocalTrack* t = s.track && *s.track < tracks.size() ? &tracks[*s.track] : nullptr;
    switch (s.direction) {
      case Direction::kSendOnly: line(out, "a=sendonly"); break;
      case Direction::kRecvOnly: line(out, "a=recvonly"); break;
      case Direction::kSendRecv: line(out, "a=sendrecv"); break;
      case Direction::kInactive: line(out, "a=inactive"); break;
    }
    const bool sending = t && s.direction == Direction::kSendOnly;
    if (sending) line(out, "a=msid:" + t->stream_id + " " + t->track_id);
    line(out, "a=rtcp-mux");
    if (s.rtcp_rsize) line(out, "a=rtcp-rsize");
    for (const auto& c : s.codecs) {
      const auto slash = c.mime.find('/');
      const std::string pt = std::to_string(c.payload_type);
      line(out, "a=rtpmap:" + pt + " " + c.mime.substr(slash + 1) + "/" + std::to_string(c.clock_rate));
      for (const auto& fb : c.feedback) line(out, "a=rtcp-fb:" + pt + " " + fb);
      if (!c.fmtp.empty()) line(out, "a=fmtp:" + pt + " " + c.fmtp);
    }
    if (sending) {
      const std::string ssrc = std::to_string(t->ssrc), rtx = std::to_string(t->rtx_ssrc);
      line(out, "a=ssrc-group:FID " + ssrc + " " + rtx);
      for (const auto& x : {ssrc, rtx}) {
        line(out, "a=ssrc:" + x + " cname:" + local.cname);
        line(out, "a=ssrc:" + x + " msid:" + t->stream_id + " " + t->track_id);
      }
    }
  }
  return out;
}

std::string data_offer_write(const LocalTransport& local) {
  std::string out;
  out.reserve(2048);
  line(out, "v=0");
  line(out, "o=- " + std::to_string(local.session_id) + " 2 IN IP4 127.0.0.1");
  line(out, "s=-");
  line(out, "t=0 0");
  line(out, "a=group:BUNDLE 0");
  line(out, "a=msid-semantic: WMS");
  line(out, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  line(out, "c=IN IP4 0.0.0.0");
  for (const auto& c : local.candidates) line(out, "a=" + c);
  line(out, "a=end-of-candidates");
  line(out, "a=ice-ufrag:" + local.ice_ufrag);
  line(out, "a=ice-pwd:" + local.ice_pwd);
  line(out, "a=fingerprint:" + fingerprint_text(local.fingerprint));
  line(out, "a=setup:actpass");
  line(out, "a=mid:0");
  line(out, "a=sctp-port:5000");
  line(out, "a=max-message-size:" + std::to_string(kMaxMessageSize));
  return out;
}

Result<DataAnswer> data_answer_read(const OfferSummary& answer) {
  DataAnswer a;
  switch (answer.setup) {
    case DtlsSetup::kActive: a.dtls_client = false; break;
    case DtlsSetup::kPassive: a.dtls_client = true; break;
    case DtlsSetup::kActPass: return make_error("the answer left the DTLS roles open");
  }
  for (size_t i = 0; i < answer.sections.size(); ++i) {
    const auto& s = answer.sections[i];
    if (s.kind != "application" || s.port == 0) continue;
    SectionAnswer section;
    section.accepted = true;
    section.kind = s.kind;
    section.mid = s.mid;
    section.protocol = s.protocol;
    section.formats = s.formats;
    a.negotiation.sections.push_back(std::move(section));
    a.negotiation.data_section = a.negotiation.sections.size() - 1;
    a.negotiation.bundle = {s.mid};
    a.negotiation.remote_sctp_port = s.sctp_port.value_or(5000);
    a.negotiation.remote_max_message_size = s.max_message_size.value_or(kDefaultRemoteMaxMessageSize);
    // 0 means no limit (RFC 8841); ours still bounds what we send.
    if (a.negotiation.remote_max_message_size == 0) a.negotiation.remote_max_message_size = kMaxMessageSize;
    return a;
  }
  return make_error("the answer accepts no data channels");
}

}  // namespace quelt::rtc
