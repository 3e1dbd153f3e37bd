#include "rtc/remote_media.h"

#include <gtest/gtest.h>

#include "rtc/rtc_testdata.h"

namespace quelt::rtc {
namespace {

TEST(RemoteMedia, TheCodecTableIsH264AndItsRtx) {
  auto e = remote_media_engine();
  ASSERT_TRUE(e.ok());
  struct Row {
    uint8_t pt;
    const char* mime;
    const char* fmtp;
  };
  const Row rows[] = {
      {102, "video/H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640033"},
      {103, "video/rtx", "apt=102"},
      {104, "video/H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c33"},
      {105, "video/rtx", "apt=104"},
      {106, "video/H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d0033"},
      {107, "video/rtx", "apt=106"},
      {108, "video/H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e033"},
      {109, "video/rtx", "apt=108"},
  };
  ASSERT_EQ(e->video_codecs.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& c = e->video_codecs[i];
    EXPECT_EQ(c.payload_type, rows[i].pt);
    EXPECT_EQ(c.mime, rows[i].mime);
    EXPECT_EQ(c.fmtp, rows[i].fmtp);
    EXPECT_EQ(c.clock_rate, 90000u);
    EXPECT_EQ(c.channels, 0);
    EXPECT_EQ(c.feedback,
              c.mime == std::string("video/H264") ? std::vector<std::string>{"ccm fir"} : std::vector<std::string>{});
  }
  EXPECT_EQ(e->video_feedback, (std::vector<std::string>{"nack", "nack pli"}));
  ASSERT_TRUE(register_transport_cc(*e).ok());
  EXPECT_EQ(e->video_feedback.back(), "transport-cc");
  EXPECT_EQ(e->audio_feedback, (std::vector<std::string>{"transport-cc"}));
  EXPECT_TRUE(
      e->has_extension(MediaKind::kAudio, "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"));
  EXPECT_TRUE(empty_media_engine().video_codecs.empty());
}

TEST(RemoteMedia, CountsVideoSectionsUpToFour) {
  struct Case {
    std::string sdp;
    size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"v=0\nm=video 9 X 96\n", 1},
      {"v=0\r\nm=video 9 X 96\r\nm=video 9 X 96\r\n", 2},
      {"m=videox\nm=video\n", 2},
      {"M=video 9\nm=vide\n m=video\nm=audio 9 X 0\n", 0},
      {testing::testdata("chromium_offer_six.sdp"), 4},
      {testing::testdata("chromium_offer_audio.sdp"), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(offer_video_sections(c.sdp), c.count) << c.sdp.substr(0, 40);
}

TEST(RemoteMedia, OnlyPacketizationModeOneH264IsUsable) {
  RtpCodec mode0 = h264_codec_params(102, "42e01f");
  mode0.fmtp = "packetization-mode=0;profile-level-id=42e01f";
  RtpCodec vp8;
  vp8.payload_type = 96;
  vp8.mime = "video/VP8";
  EXPECT_TRUE(h264_codecs_packetized({mode0, vp8}).empty());
  RtpCodec lower = h264_codec_params(104, "4d001f");
  lower.mime = "video/h264";
  const auto out = h264_codecs_packetized({vp8, h264_codec_params(102, "42e01f"), mode0, lower});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].payload_type, 102);
  EXPECT_EQ(out[1].payload_type, 104);
}

}  // namespace
}  // namespace quelt::rtc
