#include "rtc/sdp.h"

#include <gtest/gtest.h>

#include "rtc/rtc_testdata.h"
#include "rtc/rtp.h"
#include "rtc/sdp_offer.h"

namespace quelt::rtc {
namespace {

using testing::testdata;
using testing::without_cr;

OfferSummary read(const std::string& text) {
  auto sdp = sdp_parse(text);
  EXPECT_TRUE(sdp.ok()) << (sdp.ok() ? "" : sdp.message());
  if (!sdp.ok()) return {};
  auto o = offer_read(*sdp);
  EXPECT_TRUE(o.ok()) << (o.ok() ? "" : o.message());
  return o.ok() ? *o : OfferSummary{};
}

TEST(Sdp, ReadsChromiumsOfferWithCrLfAndWithLf) {
  const std::string offer = testdata("chromium_offer_plain.sdp");
  ASSERT_FALSE(offer.empty());
  for (const std::string& text : {offer, without_cr(offer)}) {
    const OfferSummary o = read(text);
    EXPECT_GE(o.ice_ufrag.size(), 4u);
    EXPECT_GE(o.ice_pwd.size(), 22u);
    EXPECT_EQ(o.fingerprint.algorithm, "sha-256");
    EXPECT_EQ(o.fingerprint.bytes.size(), 32u);
    EXPECT_EQ(o.setup, DtlsSetup::kActPass);
    EXPECT_EQ(o.bundle, (std::vector<std::string>{"0", "1", "2"}));
    ASSERT_EQ(o.sections.size(), 3u);
    EXPECT_EQ(o.sections[0].kind, "video");
    EXPECT_EQ(o.sections[0].direction, Direction::kRecvOnly);
    EXPECT_TRUE(o.sections[0].rtcp_mux);
    EXPECT_TRUE(o.sections[0].in_bundle);
    EXPECT_EQ(o.sections[2].kind, "application");
    EXPECT_EQ(o.sections[2].sctp_port, 5000);
    EXPECT_EQ(o.sections[2].max_message_size, 262144u);
    bool main_mode1 = false, mid = false, twcc = false;
    for (const auto& c : o.sections[1].codecs) {
      if (c.mime == "video/H264" && c.fmtp.find("profile-level-id=4d001f") != std::string::npos &&
          c.fmtp.find("packetization-mode=1") != std::string::npos) {
        main_mode1 = true;
        EXPECT_NE(std::find(c.feedback.begin(), c.feedback.end(), "transport-cc"), c.feedback.end());
      }
    }
    for (const auto& e : o.sections[1].extensions) {
      mid |= e.uri == kExtMid;
      twcc |= e.uri == kExtTransportCc;
    }
    EXPECT_TRUE(main_mode1 && mid && twcc);
    ASSERT_FALSE(o.candidates.empty());
    for (const auto& c : o.candidates) {
      EXPECT_EQ(c.address, "10.77.0.1");
      EXPECT_EQ(c.type, "host");
    }
  }
}

TEST(Sdp, RefusesWhatIsntAnOfferWeCanUse) {
  const std::string good = without_cr(testdata("chromium_offer_plain.sdp"));
  auto without = [&](std::string_view prefix) {
    std::string out;
    size_t at = 0;
    while (at < good.size()) {
      size_t end = good.find('\n', at);
      const std::string line = good.substr(at, end - at);
      if (!line.starts_with(prefix)) out += line + "\n";
      at = end + 1;
    }
    return out;
  };
  auto replaced = [&](std::string from, std::string to) {
    std::string s = good;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  // Every line starting with `prefix` gets `value` after it.
  auto set_value = [&](std::string prefix, std::string value) {
    std::string out;
    size_t at = 0;
    while (at < good.size()) {
      size_t end = good.find('\n', at);
      const std::string line = good.substr(at, end - at);
      out += (line.starts_with(prefix) ? prefix + value : line) + "\n";
      at = end + 1;
    }
    return out;
  };
  struct Case {
    const char* what;
    std::string text;
  };
  std::string many = "v=0\n";
  for (int i = 0; i <= 64; ++i) many += "m=video 9 UDP/TLS/RTP/SAVPF 96\n";
  const Case cases[] = {
      {"empty", ""},
      {"no version", good.substr(4)},
      {"version 1", "v=1\n" + good.substr(4)},
      {"a line that isn't SDP", good + "hello\n"},
      {"an unknown line type", good + "x=1\n"},
      {"a control character", good + "a=foo:\x01\n"},
      {"too long", good + std::string(kSdpMaxBytes, 'a')},
      {"too many sections", many},
      {"a media line without a format", "v=0\nm=video 9 UDP/TLS/RTP/SAVPF\n"},
      {"a bad port", replaced("m=application ", "m=application x")},
      {"no ICE credentials", without("a=ice-ufrag")},
      {"a password too short", set_value("a=ice-pwd:", "short")},
      {"a user fragment with a space", set_value("a=ice-ufrag:", "ab cd")},
      {"no fingerprint", without("a=fingerprint")},
      {"a malformed fingerprint", replaced("a=fingerprint:sha-256 ", "a=fingerprint:sha-256 ZZ")},
      {"a bad DTLS role", replaced("a=setup:actpass", "a=setup:both")},
      {"two sections with one mid", replaced("a=mid:1", "a=mid:0")},
      {"a bad extmap", replaced("a=extmap:9 ", "a=extmap:0 ")},
      {"a bad clock rate", replaced("H264/90000", "H264/x")},
  };
  for (const auto& c : cases) {
    auto sdp = sdp_parse(c.text);
    if (!sdp.ok()) continue;
    EXPECT_FALSE(offer_read(*sdp).ok()) << c.what;
  }
}

TEST(Sdp, CandidatesTakeOnlyUdpIpLiteralsOfComponentOne) {
  struct Case {
    const char* line;
    bool kept;
    const char* address;
  };
  const Case cases[] = {
      {"candidate:1 1 udp 2113937151 10.77.0.1 5000 typ host generation 0", true, "10.77.0.1"},
      {"candidate:2 1 UDP 1677729535 2001:db8::1 5001 typ srflx raddr 10.0.0.1 rport 9", true, "2001:db8::1"},
      {"candidate:3 1 udp 41885439 127.0.0.1 5002 typ relay raddr 0.0.0.0 rport 0", true, "127.0.0.1"},
      {"candidate:4 1 udp 2113937151 3c1f7bd2-0b85-4a8c-a8a1.local 5003 typ host", false, ""},
      {"candidate:5 1 tcp 1518280447 10.77.0.1 9 typ host tcptype active", false, ""},
      {"candidate:6 2 udp 2113937150 10.77.0.1 5004 typ host", false, ""},
      {"candidate:7 1 udp 2113937151 10.77.0.1 5005", false, ""},
      {"candidate:8 1 udp 2113937151 10.77.0.1 0 typ host", false, ""},
      {"candidate:9 1 udp 2113937151 10.77.0.1 5006 typ magic", false, ""},
  };
  for (const auto& c : cases) {
    auto r = candidate_parse(c.line);
    EXPECT_EQ(r.has_value(), c.kept) << c.line;
    if (r) {
      EXPECT_EQ(r->address, c.address);
    }
  }
}

TEST(Sdp, FingerprintsReadAndWriteBack) {
  auto f = fingerprint_parse("SHA-256 0A:bc:FF");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->algorithm, "sha-256");
  EXPECT_EQ(f->bytes, (std::vector<uint8_t>{0x0A, 0xBC, 0xFF}));
  EXPECT_EQ(fingerprint_text(*f), "sha-256 0A:BC:FF");
  for (const char* bad : {"sha-256", "sha-256 0A:BC:", "sha-256 0ABC", "sha-256 0A-BC", "sha-256 0A:BC extra"}) {
    EXPECT_FALSE(fingerprint_parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace quelt::rtc
