#include "recording/sps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/annexb.h"
#include "codec/soft_encoder.h"
#include "platform/process.h"
#include "testmode/displays.h"

namespace quelt {
namespace {

std::vector<uint8_t> first_sps(std::span<const uint8_t> annexb) {
  for (auto nal : annexb_split(annexb))
    if (nal_type(nal) == kNalSps) return {nal.begin(), nal.end()};
  return {};
}

// Writes an SPS bit by bit, then adds emulation prevention as an encoder must.
class SpsBuilder {
 public:
  void bits(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(static_cast<uint8_t>((v >> i) & 1));
  }
  void ue(uint64_t v) {
    uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    bits(0, len);
    bits(x, len + 1);
  }
  void se(int64_t v) { ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
  std::vector<uint8_t> nal() {
    bits(1, 1);  // stop bit
    while (bits_.size() % 8) bits_.push_back(0);
    std::vector<uint8_t> out{0x67};
    int zeros = 0;
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t b = 0;
      for (size_t j = 0; j < 8; ++j) b = static_cast<uint8_t>((b << 1) | bits_[i + j]);
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<uint8_t> bits_;
};

struct Crafted {
  const char* what;
  uint32_t profile;
  bool scaling_lists;
  uint64_t poc_lsb_code;  // large values give long runs of zero bits
  uint32_t width_mbs, height_units;
  bool frame_mbs_only;
  uint32_t crop_bottom;
  PictureSize expect;
};

std::vector<uint8_t> craft(const Crafted& c) {
  SpsBuilder b;
  b.bits(c.profile, 8);
  b.bits(0, 8);   // constraint flags
  b.bits(40, 8);  // level
  b.ue(0);        // sps id
  if (c.profile == 100) {
    b.ue(1);  // 4:2:0
    b.ue(0);
    b.ue(0);
    b.bits(0, 1);
    b.bits(c.scaling_lists, 1);
    if (c.scaling_lists) {
      for (int i = 0; i < 8; ++i) {
        b.bits(1, 1);
        const int entries = i < 6 ? 16 : 64;
        if (i == 0) {
          b.se(-8);  // next becomes 0 at once: the default list, one delta only
        } else {
          for (int j = 0; j < entries; ++j) b.se(j % 2 ? 3 : -2);
        }
      }
    }
  }
  b.ue(0);  // log2_max_frame_num_minus4
  b.ue(0);  // pic_order_cnt_type
  b.ue(c.poc_lsb_code);
  b.ue(1);  // max_num_ref_frames
  b.bits(0, 1);
  b.ue(c.width_mbs - 1);
  b.ue(c.height_units - 1);
  b.bits(c.frame_mbs_only, 1);
  if (!c.frame_mbs_only) b.bits(0, 1);
  b.bits(1, 1);
  b.bits(c.crop_bottom > 0, 1);
  if (c.crop_bottom) {
    b.ue(0);
    b.ue(0);
    b.ue(0);
    b.ue(c.crop_bottom);
  }
  b.bits(0, 1);  // no VUI
  return b.nal();
}

TEST(SpsPictureSize, CraftedSets) {
  const Crafted cases[] = {
      {"1080p as 120 x 68 macroblocks, bottom crop 4", 66, false, 0, 120, 68, true, 4, {1920, 1080}},
      {"profile 100 with scaling matrices", 100, true, 0, 120, 68, true, 4, {1920, 1080}},
      {"profile 100 without them", 100, false, 0, 120, 68, true, 4, {1920, 1080}},
      {"fields: height doubles, crop unit 4", 77, false, 0, 45, 18, false, 1, {720, 572}},
      {"crop larger than the picture", 66, false, 0, 2, 2, true, 40, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h264_sps_picture_size(craft(c)), c.expect);
  }
}

TEST(SpsPictureSize, EmulationPreventionIsRemoved) {
  // Long zero runs in one field: some alignments put 00 00 0x in the bytes, which the encoder escapes.
  int escaped_cases = 0;
  for (uint64_t code = 1u << 30; code < (1u << 30) + 300; ++code) {
    auto nal = craft({"", 66, false, code, 40, 23, true, 0, {}});
    bool escaped = false;
    for (size_t i = 2; i < nal.size(); ++i) escaped |= nal[i - 2] == 0 && nal[i - 1] == 0 && nal[i] == 3;
    escaped_cases += escaped;
    EXPECT_EQ(h264_sps_picture_size(nal), (PictureSize{640, 368})) << code;
  }
  EXPECT_GT(escaped_cases, 0) << "the cases must exercise the escape";
}

TEST(SpsPictureSize, BrokenSetsGiveZero) {
  auto good = craft({"", 66, false, 0, 120, 68, true, 4, {}});
  const std::vector<std::vector<uint8_t>> broken = {
      {},
      {0x67},
      {0x67, 66, 0, 40},                          // too short
      {good.begin(), good.begin() + 6},           // runs out of bits
      {0x67, 66, 0, 40, 0, 0, 0, 0, 0x80, 0x80},  // 32 leading zeros
  };
  for (const auto& b : broken) EXPECT_EQ(h264_sps_picture_size(b), PictureSize{}) << b.size();
}

TEST(SpsPictureSize, OpenH264Sets) {
  const std::pair<uint64_t, uint64_t> sizes[] = {{640, 360}, {1366, 768}, {1000, 562}, {1920, 1080}, {322, 242}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto enc = SoftEncoder::create(w, h, 30, 2'000'000, 1.0);
    ASSERT_TRUE(enc.ok()) << enc.message();
    auto out = (*enc)->encode(testmode_draw_frame(0, w, h, 1), true);
    ASSERT_TRUE(out.ok() && *out);
    auto sps = first_sps((**out).bytes);
    ASSERT_FALSE(sps.empty());
    EXPECT_EQ(h264_sps_picture_size(sps), (PictureSize{static_cast<uint32_t>((*enc)->encode_width()),
                                                       static_cast<uint32_t>((*enc)->encode_height())}));
  }
}

// x264 through ffmpeg: cropping, 4:2:2 and 4:4:4 crop units, scaling lists, fields.
TEST(SpsPictureSize, X264Sets) {
  struct Case {
    uint32_t w, h;
    const char* pix_fmt;
    std::string params;
    std::string profile;
  };
  const Case cases[] = {
      {1920, 1080, "yuv420p", "", ""},
      {638, 358, "yuv420p", "", ""},
      {320, 240, "yuv420p", "", "baseline"},
      {1280, 720, "yuv420p", "cqm=jvt", ""},
      {642, 362, "yuv422p", "", ""},
      {642, 362, "yuv444p", "cqm=jvt", ""},
      {720, 572, "yuv420p", "interlaced=1", ""},
      {1000, 564, "yuv420p", "interlaced=1:cqm=jvt", ""},
  };
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(size + " " + c.pix_fmt + " " + c.params + " " + c.profile);
    ProcessCommand cmd;
    cmd.program = "ffmpeg";
    cmd.args = {"-v",        "error", "-f",   "lavfi",   "-i",       "testsrc2=size=" + size + ":rate=25",
                "-frames:v", "1",     "-c:v", "libx264", "-pix_fmt", c.pix_fmt};
    if (!c.params.empty()) cmd.args.insert(cmd.args.end(), {"-x264-params", c.params});
    if (!c.profile.empty()) cmd.args.insert(cmd.args.end(), {"-profile:v", c.profile});
    cmd.args.insert(cmd.args.end(), {"-f", "h264", "-"});
    cmd.timeout = std::chrono::seconds(60);
    auto run = process_run(cmd);
    ASSERT_TRUE(run.ok()) << run.message();
    ASSERT_TRUE(run->success()) << run->err;
    auto sps = first_sps({reinterpret_cast<const uint8_t*>(run->out.data()), run->out.size()});
    ASSERT_GE(sps.size(), 4u);
    EXPECT_EQ(h264_sps_picture_size(sps), (PictureSize{c.w, c.h}));
  }
}

}  // namespace
}  // namespace quelt
