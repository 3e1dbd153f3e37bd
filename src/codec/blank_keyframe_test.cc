#include "codec/blank_keyframe.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/annexb.h"
#include "codec/h264_decoder.h"
#include "codec/soft_encoder.h"

namespace quelt {
namespace {

TEST(BlankKeyframe, DecodesToMidGreyAtItsSize) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  };
  // clang-format off
  const Case cases[] = {
      {16, 16, 16, 16}, {2, 2, 2, 2}, {1280, 720, 1280, 720}, {1920, 1080, 1920, 1080},
      {641, 361, 642, 362}, {8192, 16, 8192, 16}, {30, 8192, 30, 8192},
  };
  // clang-format on
  for (const Case& c : cases) {
    const auto bytes = h264_blank_keyframe(c.w, c.h);
    ASSERT_FALSE(bytes.empty()) << c.w << "x" << c.h;
    // Three units, none holding a start code's prefix of its own.
    const auto nals = annexb_split(bytes);
    ASSERT_EQ(nals.size(), 3u);
    EXPECT_EQ(nal_type(nals[0]), kNalSps);
    EXPECT_EQ(nal_type(nals[1]), kNalPps);
    EXPECT_EQ(nal_type(nals[2]), kNalIdr);
    for (auto nal : nals) {
      for (size_t i = 2; i < nal.size(); ++i) EXPECT_FALSE(nal[i - 2] == 0 && nal[i - 1] == 0 && nal[i] <= 3);
    }
    auto dec = H264Decoder::create();
    ASSERT_TRUE(dec);
    auto pic = (*dec)->decode(bytes);
    ASSERT_TRUE(pic) << c.w << "x" << c.h << ": " << pic.message();
    ASSERT_TRUE(*pic) << c.w << "x" << c.h;
    EXPECT_EQ((*pic)->width, c.want_w);
    EXPECT_EQ((*pic)->height, c.want_h);
    auto grey = [](const std::vector<uint8_t>& plane) {
      return std::all_of(plane.begin(), plane.end(), [](uint8_t v) { return v == 128; });
    };
    EXPECT_TRUE(grey((*pic)->y) && grey((*pic)->u) && grey((*pic)->v)) << c.w << "x" << c.h;
  }
  EXPECT_TRUE(h264_blank_keyframe(0, 720).empty());
  EXPECT_TRUE(h264_blank_keyframe(1280, 0).empty());
  EXPECT_TRUE(h264_blank_keyframe(8193, 16).empty());
}

// A decoder sizes its reference buffers by the sequence's level and number of
// reference frames; when those of the stream's own keyframe differ, it makes
// them again and the blank frame has bought nothing.
TEST(BlankKeyframe, SequenceFieldsAreOurEncoders) {
  struct Case {
    uint32_t w, h, fps;
  };
  const Case cases[] = {{640, 360, 60}, {1280, 720, 60}, {1920, 1080, 60}, {1920, 1080, 30}, {2560, 1440, 60}};
  for (const Case& c : cases) {
    auto enc = SoftEncoder::create(c.w, c.h, c.fps, 6'000'000, 1.0);
    ASSERT_TRUE(enc) << enc.message();
    CapturedFrame f;
    f.width = c.w;
    f.height = c.h;
    f.stride = uint64_t{c.w} * 4;
    f.pixels.assign(f.stride * c.h, 90);
    auto unit = (*enc)->encode(f, true);
    ASSERT_TRUE(unit && *unit);
    const auto ours = annexb_split((*unit)->bytes);
    const auto blank_bytes = h264_blank_keyframe(c.w, c.h, c.fps);
    const auto blank = annexb_split(blank_bytes);
    ASSERT_FALSE(ours.empty());
    ASSERT_EQ(nal_type(ours[0]), kNalSps);
    // Header, profile, constraints and level, then the ids, the widths of the
    // frame number and order count and the reference frames: all byte-aligned
    // within the first six bytes.
    ASSERT_GE(ours[0].size(), 6u);
    ASSERT_GE(blank[0].size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(ours[0][i], blank[0][i]) << c.w << "x" << c.h << "@" << c.fps << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace quelt
