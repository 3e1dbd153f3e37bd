#include "remote/rtp_video.h"

#include <gtest/gtest.h>

namespace quelt::remote {
namespace {

using namespace std::chrono_literals;

rtc::RtpCodec h264(uint8_t pt, std::string fmtp, std::string mime = "video/H264") {
  rtc::RtpCodec c;
  c.payload_type = pt;
  c.mime = std::move(mime);
  c.fmtp = std::move(fmtp);
  return c;
}

TEST(RtpCodecChoice, ByProfileOrderThenTheFirstCandidate) {
  struct Case {
    std::vector<rtc::RtpCodec> codecs;
    int chosen;  // -1: none
  };
  const Case cases[] = {
      {{h264(102, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"),
        h264(104, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f")},
       104},
      {{h264(102, "profile-level-id=42e01f;packetization-mode=0"), h264(104, "profile-level-id=640c1f")}, -1},
      // Upper-case values match; a capitalised name is not read.
      {{h264(96, "packetization-mode=1;Profile-Level-Id=640c1f"),
        h264(98, "packetization-mode=1; profile-level-id=42E01F")},
       98},
      {{h264(96, "packetization-mode=1;Profile-Level-Id=640c1f"), h264(98, "packetization-mode=1")}, 96},
      // Same prefix twice: the first listed; Main above Constrained Baseline.
      {{h264(100, "profile-level-id=42e01f;packetization-mode=1"),
        h264(101, "profile-level-id=4d001f;packetization-mode=1"),
        h264(102, "profile-level-id=4d0032;packetization-mode=1")},
       101},
      // Only the first profile piece counts; other MIME types never do.
      {{h264(110, "profile-level-id=42001f;profile-level-id=640032;packetization-mode=1"),
        h264(111, "profile-level-id=640032;packetization-mode=1", "video/VP8")},
       110},
      {{h264(112, "profile-level-id=640032;packetization-mode=1", "VIDEO/h264")}, 112},
      {{}, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto r = rtp_choose_payload(cases[i].codecs);
    if (cases[i].chosen < 0) {
      ASSERT_FALSE(r.ok()) << i;
      EXPECT_EQ(r.message(), "no H.264 negotiated");
    } else {
      ASSERT_TRUE(r.ok()) << i;
      EXPECT_EQ(*r, cases[i].chosen) << i;
    }
  }
}

TEST(RtpDurations, FirstGapAndBounds) {
  EXPECT_EQ(rtp_frame_duration(std::nullopt, 5), 16'667us);
  EXPECT_EQ(rtp_frame_duration(1'000'000, 1'000'000), 1'000us);
  EXPECT_EQ(rtp_frame_duration(1'000'000, 900'000), 1'000us);
  EXPECT_EQ(rtp_frame_duration(1'000'000, 1'016'000), 16'000us);
  EXPECT_EQ(rtp_frame_duration(1'000'000, 6'000'000), 1'000'000us);
}

TEST(RtpCap, EightyFivePercentWithinBounds) {
  EXPECT_EQ(rtp_cap_from_estimate(10'000'000), 8'500'000u);
  EXPECT_EQ(rtp_cap_from_estimate(-5), 0u);
  EXPECT_EQ(rtp_cap_from_estimate(1e12), 4'294'967'295u);
}

EncodedFrame frame(uint8_t display, uint64_t ts, bool key, bool hevc = false) {
  EncodedFrame f;
  f.stream = display;
  f.timestamp_us = ts;
  f.keyframe = key;
  f.hevc = hevc;
  return f;
}

TEST(RtpGate, KeyframesOpenDisplaysAndPausesCloseThem) {
  RtpDisplayGate g;
  EXPECT_FALSE(g.admit(frame(0, 1'000, false), true));  // a delta before the keyframe
  EXPECT_EQ(g.admit(frame(0, 2'000, true), true), 16'667us);
  EXPECT_EQ(g.admit(frame(0, 18'000, false), true), 16'000us);
  EXPECT_FALSE(g.admit(frame(1, 18'000, false), true));  // each display on its own
  // Video off: nothing goes, and the display waits for a keyframe again.
  EXPECT_FALSE(g.admit(frame(0, 34'000, true), false));
  EXPECT_FALSE(g.admit(frame(0, 50'000, false), true));
  EXPECT_EQ(g.admit(frame(0, 5'050'000, true), true), 1'000'000us);  // the gap, at most a second
  // HEVC never goes and closes the display.
  EXPECT_FALSE(g.admit(frame(0, 5'060'000, true, true), true));
  EXPECT_FALSE(g.started(0));
  EXPECT_TRUE(g.admit(frame(0, 5'070'000, true), true));
  // A lag: only keyframes until each display had one.
  EXPECT_TRUE(g.admit(frame(2, 10, true), true));
  g.lagged();
  EXPECT_FALSE(g.admit(frame(0, 5'080'000, false), true));
  EXPECT_FALSE(g.admit(frame(2, 20, false), true));
  EXPECT_TRUE(g.admit(frame(2, 30, true), true));
  EXPECT_FALSE(g.admit(frame(4, 30, true), true));  // no slot past display 3
}

TEST(RtpKeyframes, AtMostOneRequestASecond) {
  KeyframeThrottle t;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(t.allow(t0));
  EXPECT_FALSE(t.allow(t0 + 300ms));
  EXPECT_FALSE(t.allow(t0 + 999ms));
  EXPECT_TRUE(t.allow(t0 + 1200ms));
  EXPECT_FALSE(t.allow(t0 + 2100ms));
  EXPECT_TRUE(t.allow(t0 + 2200ms));
}

}  // namespace
}  // namespace quelt::remote
