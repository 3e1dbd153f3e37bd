#include "rtc/sdp_answer.h"

#include <gtest/gtest.h>

#include "rtc/remote_media.h"
#include "rtc/rtc_testdata.h"

namespace quelt::rtc {
namespace {

using testing::testdata;
using testing::without_cr;

struct Answered {
  Negotiation n;
  std::string text;
};

MediaEngine engine() {
  auto e = remote_media_engine();
  EXPECT_TRUE(e.ok());
  EXPECT_TRUE(register_transport_cc(*e).ok());
  return *e;
}

Answered answer(const std::string& offer_text, size_t tracks) {
  auto sdp = sdp_parse(offer_text);
  EXPECT_TRUE(sdp.ok());
  auto offer = offer_read(*sdp);
  EXPECT_TRUE(offer.ok()) << (offer.ok() ? "" : offer.message());
  auto n = negotiate(*offer, engine(), tracks);
  EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.message());
  std::vector<LocalTrack> local;
  for (size_t i = 0; i < tracks; ++i) {
    local.push_back({uint32_t(1000 + i), uint32_t(2000 + i), "quelt-display-" + std::to_string(i),
                     "quelt-video-" + std::to_string(i)});
  }
  LocalTransport t{"ufrg",
                   "p4ssw0rdp4ssw0rdp4ssw0rd",
                   {"sha-256", std::vector<uint8_t>(32, 0xAB)},
                   {"candidate:1 1 udp 2130706431 10.77.0.1 40000 typ host"},
                   42,
                   "quelt"};
  return {*n, answer_write(*n, local, t)};
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> m_lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    if (line.starts_with("m=")) out.push_back(line);
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return out;
}

TEST(SdpAnswer, AnswersChromiumsOfferWithMainAndConstrainedBaseline) {
  const Answered a = answer(testdata("chromium_offer_plain.sdp"), 2);
  // Profiles matched, level free: 42e01f and 4d001f, each with its RTX, in
  // the offer's order and with its payload types.
  ASSERT_EQ(a.n.sections.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& s = a.n.sections[i];
    ASSERT_TRUE(s.accepted);
    EXPECT_EQ(s.track, i);
    EXPECT_EQ(s.direction, Direction::kSendOnly);
    ASSERT_EQ(s.codecs.size(), 4u);
    EXPECT_EQ(s.codecs[0].payload_type, 108);
    EXPECT_EQ(s.codecs[0].fmtp, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e033");
    EXPECT_EQ(s.codecs[1].mime, "video/rtx");
    EXPECT_EQ(s.codecs[1].fmtp, "apt=108");
    EXPECT_EQ(s.codecs[2].payload_type, 116);
    EXPECT_EQ(s.codecs[2].fmtp, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d0033");
    EXPECT_EQ(s.codecs[0].feedback, (std::vector<std::string>{"ccm fir", "nack", "nack pli", "transport-cc"}));
    EXPECT_EQ(s.ids.mid, 9);
    EXPECT_EQ(s.ids.transport_cc, 4);
    EXPECT_EQ(s.ids.playout_delay, 5);
  }
  EXPECT_EQ(a.n.remote_max_message_size, 262144u);
  EXPECT_EQ(a.n.bundle, (std::vector<std::string>{"0", "1", "2"}));
  // The text: one candidate block, we lead DTLS, our tracks with their RTX.
  EXPECT_EQ(count(a.text, "a=group:BUNDLE 0 1 2\r\n"), 1u);
  EXPECT_EQ(count(a.text, "a=end-of-candidates"), 1u);
  EXPECT_EQ(count(a.text, "a=candidate:"), 1u);
  EXPECT_EQ(count(a.text, "a=setup:active"), 3u);
  EXPECT_EQ(count(a.text, "a=sendonly"), 2u);
  EXPECT_EQ(count(a.text, "a=msid:quelt-display-1 quelt-video-1"), 1u);
  EXPECT_EQ(count(a.text, "a=ssrc-group:FID 1000 2000"), 1u);
  EXPECT_EQ(count(a.text, "a=max-message-size:262144"), 1u);
  EXPECT_EQ(count(a.text, "a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n"), 2u);
  EXPECT_EQ(count(a.text, "a=extmap:"), 6u);  // mid, transport-wide, playout delay; nothing we don't send
  EXPECT_EQ(count(a.text, "\n"), count(a.text, "\r\n"));
  const auto ms = m_lines(a.text);
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0], "m=video 9 UDP/TLS/RTP/SAVPF 108 109 116 117");
  EXPECT_EQ(ms[2], "m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  // Our own reader takes the answer.
  auto back = sdp_parse(a.text);
  ASSERT_TRUE(back.ok());
  auto summary = offer_read(*back);
  ASSERT_TRUE(summary.ok()) << summary.message();
  EXPECT_EQ(summary->ice_ufrag, "ufrg");
  EXPECT_EQ(summary->setup, DtlsSetup::kActive);
  EXPECT_EQ(summary->candidates.size(), 1u);
}

TEST(SdpAnswer, RejectsAudioSectionsPastTheTracksAndVideoWithRtpOff) {
  struct Case {
    const char* file;
    size_t tracks;
    std::vector<std::string> m_lines_start;
  };
  const Case cases[] = {
      {"chromium_offer_audio.sdp", 2, {"m=audio 0 ", "m=video 9 ", "m=video 9 ", "m=application 9 "}},
      {"chromium_offer_six.sdp",
       4,
       {"m=video 9 ", "m=video 9 ", "m=video 9 ", "m=video 9 ", "m=video 0 ", "m=video 0 ", "m=application 9 "}},
      {"chromium_offer_plain.sdp", 0, {"m=video 0 ", "m=video 0 ", "m=application 9 "}},
  };
  for (const auto& c : cases) {
    const Answered a = answer(without_cr(testdata(c.file)), c.tracks);
    const auto ms = m_lines(a.text);
    ASSERT_EQ(ms.size(), c.m_lines_start.size()) << c.file;
    std::string bundle = "a=group:BUNDLE";
    for (size_t i = 0; i < ms.size(); ++i) {
      EXPECT_TRUE(ms[i].starts_with(c.m_lines_start[i])) << c.file << ": " << ms[i];
      if (a.n.sections[i].accepted) bundle += " " + a.n.sections[i].mid;
    }
    // Rejected sections leave the bundle.
    EXPECT_EQ(count(a.text, bundle + "\r\n"), 1u) << c.file;
  }
}

TEST(SdpAnswer, WithoutAsymmetryTheLevelDropsToTheOffers) {
  std::string offer = without_cr(testdata("chromium_offer_plain.sdp"));
  for (size_t at = offer.find("level-asymmetry-allowed=1;"); at != std::string::npos;
       at = offer.find("level-asymmetry-allowed=1;")) {
    offer.erase(at, std::string("level-asymmetry-allowed=1;").size());
  }
  const Answered a = answer(offer, 1);
  EXPECT_EQ(a.n.sections[0].codecs[0].fmtp, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
}

TEST(SdpAnswer, NothingToAnswerIsAnError) {
  const std::string audio_only =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=ice-ufrag:abcd\r\n"
      "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=fingerprint:sha-256 AB:CD\r\na=setup:actpass\r\na=rtcp-mux\r\n"
      "a=rtpmap:111 opus/48000/2\r\n";
  auto sdp = sdp_parse(audio_only);
  ASSERT_TRUE(sdp.ok());
  auto offer = offer_read(*sdp);
  ASSERT_TRUE(offer.ok());
  EXPECT_FALSE(negotiate(*offer, engine(), 4).ok());
  EXPECT_EQ(rtx_payload_type(offer->sections[0].codecs, 111), std::nullopt);
}

}  // namespace
}  // namespace quelt::rtc
