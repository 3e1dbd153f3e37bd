#include "rtc/codecs.h"

#include <gtest/gtest.h>

namespace quelt::rtc {
namespace {

TEST(H264Profiles, ProfileLevelIdsNameTheirProfiles) {
  struct Case {
    const char* id;
    std::optional<H264Profile> profile;
    uint8_t level;
  };
  const Case cases[] = {
      {"42e01f", H264Profile::kConstrainedBaseline, 0x1f},
      {"42E01F", H264Profile::kConstrainedBaseline, 0x1f},
      {"42001f", H264Profile::kBaseline, 0x1f},
      {"4d001f", H264Profile::kMain, 0x1f},
      {"4d801f", H264Profile::kConstrainedBaseline, 0x1f},
      {"640033", H264Profile::kHigh, 0x33},
      {"640c33", H264Profile::kConstrainedHigh, 0x33},
      {"f4001f", H264Profile::kPredictiveHigh444, 0x1f},
      {"42e03", std::nullopt, 0},
      {"zze01f", std::nullopt, 0},
      {"6e001f", std::nullopt, 0},
      {"640400", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto p = h264_profile_level_parse(c.id);
    ASSERT_EQ(p.has_value(), c.profile.has_value()) << c.id;
    if (p) {
      EXPECT_EQ(p->profile, *c.profile) << c.id;
      EXPECT_EQ(p->level, c.level) << c.id;
    }
  }
  // No profile-level-id: Baseline at level 1.
  EXPECT_EQ(h264_fmtp_profile("packetization-mode=1"), (H264ProfileLevel{H264Profile::kBaseline, 0x0a}));
}

TEST(H264Profiles, FormatParametersAreReadPieceByPiece) {
  EXPECT_EQ(h264_packetization_mode("level-asymmetry-allowed=1; packetization-mode=1 ;profile-level-id=42e01f"), 1);
  EXPECT_EQ(h264_packetization_mode("profile-level-id=42e01f"), 0);
  EXPECT_EQ(h264_packetization_mode("packetization-mode=x"), -1);
  EXPECT_EQ(fmtp_get("apt=102", "apt"), "102");
  EXPECT_EQ(fmtp_get("a=1;;b", "b"), "");
  EXPECT_EQ(fmtp_get("a=1", "A"), std::nullopt);
  EXPECT_TRUE(mime_is("video/h264", "video/H264"));
  EXPECT_FALSE(mime_is("video/h265", "video/H264"));
}

TEST(MediaEngine, RefusesDuplicatePayloadTypesAndEmptyUris) {
  MediaEngine e;
  RtpCodec c;
  c.payload_type = 102;
  EXPECT_TRUE(e.add_video_codec(c).ok());
  EXPECT_FALSE(e.add_video_codec(c).ok());
  c.payload_type = 35;
  EXPECT_FALSE(e.add_video_codec(c).ok());
  EXPECT_FALSE(e.add_extension(MediaKind::kVideo, "").ok());
  EXPECT_TRUE(e.add_extension(MediaKind::kVideo, "urn:x").ok());
  EXPECT_TRUE(e.add_extension(MediaKind::kVideo, "urn:x").ok());
  EXPECT_EQ(e.video_extensions.size(), 1u);
  EXPECT_FALSE(e.has_extension(MediaKind::kAudio, "urn:x"));
}

}  // namespace
}  // namespace quelt::rtc
