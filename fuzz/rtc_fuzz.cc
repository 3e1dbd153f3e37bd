// What a browser (or anyone on the path to it) can hand our WebRTC stack:
// the first byte picks the reader, the rest is its input. Offers go
// through reading, negotiation and the answer, which must read back with
// our own reader; RTCP, transport-wide feedback and DCEP opens that read
// must write back to what was read; RTP payloads go through the
// depacketizer. Every reader checks every length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rtc/dcep.h"
#include "rtc/h264_packetizer.h"
#include "rtc/remote_media.h"
#include "rtc/rtcp.h"
#include "rtc/rtp.h"
#include "rtc/sdp.h"
#include "rtc/sdp_answer.h"
#include "rtc/sdp_offer.h"

using namespace quelt::rtc;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void offer(std::span<const uint8_t> in) {
  const std::string text(in.begin(), in.end());
  (void)offer_video_sections(text);
  auto sdp = sdp_parse(text);
  if (!sdp.ok()) return;
  auto o = offer_read(*sdp);
  if (!o.ok()) return;
  static const MediaEngine engine = [] {
    auto e = remote_media_engine().value();
    (void)register_transport_cc(e);
    return e;
  }();
  auto n = negotiate(*o, engine, std::min<size_t>(4, o->sections.size()));
  if (!n.ok()) return;
  std::vector<LocalTrack> tracks;
  for (size_t i = 0; i < 4; ++i) tracks.push_back({uint32_t(i + 1), uint32_t(i + 100), "s", "t"});
  LocalTransport local{"ufrg", "pwdpwdpwdpwdpwdpwdpwdpwd", {"sha-256", std::vector<uint8_t>(32, 1)}, {}, 1, "c"};
  const std::string answer = answer_write(*n, tracks, local);
  auto back = sdp_parse(answer);
  check(back.ok());
  check(offer_read(*back).ok());
}

void rtcp(std::span<const uint8_t> in) {
  auto items = rtcp_read(in);
  if (!items) return;
  std::vector<uint8_t> out;
  for (const auto& item : *items) {
    if (auto* sr = std::get_if<SenderReport>(&item); sr && sr->blocks.size() < 32) rtcp_write_sr(out, *sr);
    if (auto* rr = std::get_if<ReceiverReport>(&item); rr && rr->blocks.size() < 32) rtcp_write_rr(out, *rr);
    if (auto* p = std::get_if<Pli>(&item)) rtcp_write_pli(out, *p);
  }
  if (!out.empty()) check(rtcp_read(out).has_value());
}

void twcc(std::span<const uint8_t> in) {
  auto fb = twcc_read_body(in);
  if (!fb) return;
  check(fb->statuses.size() <= kTwccMaxStatuses);
  std::vector<uint8_t> out;
  twcc_write(out, fb->sender_ssrc, fb->media_ssrc, fb->feedback_count, fb->statuses);
  auto items = rtcp_read(out);
  check(items.has_value() && items->size() == 1);
  const auto& again = std::get<TransportFeedback>(items->front());
  check(again.statuses.size() == fb->statuses.size());
  for (size_t i = 0; i < again.statuses.size(); ++i) {
    check(again.statuses[i].sequence == fb->statuses[i].sequence);
    check(again.statuses[i].received == fb->statuses[i].received);
  }
}

void dcep(std::span<const uint8_t> in) {
  auto open = dcep_read_open(in);
  (void)dcep_is_ack(in);
  if (!open) return;
  auto again = dcep_read_open(dcep_write_open(*open));
  check(again.has_value() && again->label == open->label && again->options.ordered == open->options.ordered);
}

void rtp(std::span<const uint8_t> in) {
  H264Depacketizer d;
  uint16_t seq = 0;
  size_t at = 0;
  // Chunks of the input as consecutive packets' payloads.
  while (at < in.size()) {
    const size_t n = std::min<size_t>(in[at] + 1, in.size() - at - 1);
    if (at + 1 + n > in.size()) break;
    auto packet = in.subspan(at + 1, n);
    if (auto v = rtp_read(packet, {1, 2})) (void)d.push(v->payload, seq, v->header.timestamp, v->header.marker);
    (void)d.push(packet, seq++, 9000, (in[at] & 1) != 0);
    at += 1 + n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: offer(in); break;
    case 1: rtcp(in); break;
    case 2: twcc(in); break;
    case 3: dcep(in); break;
    case 4: rtp(in); break;
  }
  return 0;
}
