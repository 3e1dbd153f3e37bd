#include "codec/soft_encoder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "codec/annexb.h"
#include "codec/h264_decoder.h"
#include "codec/yuv.h"
#include "testmode/displays.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

// The luma our own conversion gives: what a perfect codec would hand back.
std::vector<uint8_t> luma_of(const CapturedFrame& f, uint64_t ew, uint64_t eh, uint32_t divisor = 1) {
  std::vector<uint8_t> y(ew * eh), u(ew * eh / 4), v(ew * eh / 4);
  yuv_convert_i420(yuv_source(f), divisor, ew, eh, y.data(), u.data(), v.data(), 1);
  return y;
}

bool has_idr(const std::vector<uint8_t>& au) {
  for (auto n : annexb_split(au))
    if (nal_type(n) == kNalIdr) return true;
  return false;
}

TEST(SoftEncoder, EncodeSizeTable) {
  struct Case {
    uint64_t w, h;
    double scale;
    uint32_t divisor;
    uint64_t ew, eh;
  };
  const Case cases[] = {
      {3840, 2160, 1.0, 2, 1920, 1080}, {2560, 1600, 1.0, 1, 2560, 1600}, {1921, 1081, 1.0, 1, 1920, 1080},
      {1280, 720, 0.5, 2, 640, 360},    {1280, 720, 0.51, 1, 1280, 720},  {5120, 2880, 1.0, 2, 2560, 1440},
      {4096, 2160, 1.0, 2, 2048, 1080},
  };
  for (const auto& c : cases) {
    auto e = SoftEncoder::create(c.w, c.h, 30, 2'000'000, c.scale);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ((*e)->divisor(), c.divisor) << c.w << "x" << c.h;
    EXPECT_EQ((*e)->encode_width(), c.ew);
    EXPECT_EQ((*e)->encode_height(), c.eh);
  }
}

TEST(SoftEncoder, PicturesBeyondTheLibraryLimitAreScaledDownAndEncoded) {
  struct Case {
    uint64_t w, h;
    uint32_t divisor;
  };
  // 4096 x 1000 is exactly 4,096,000 pixels, yet wider than the library takes.
  for (Case c : {Case{4096, 1000, 2}, Case{8192, 1000, 4}, Case{1000, 4096, 2}, Case{7680, 4320, 2}}) {
    auto e = SoftEncoder::create(c.w, c.h, 30, 2'000'000, 1.0);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ((*e)->divisor(), c.divisor) << c.w << "x" << c.h;
    auto f = testmode_draw_frame(0, c.w, c.h, 1, BenchMode::kNone, 0);
    auto r = (*e)->encode(f, false);
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_TRUE(*r);
    auto dec = H264Decoder::create();
    auto pic = (*dec)->decode((*r)->bytes);
    ASSERT_TRUE(pic.ok() && *pic);
    EXPECT_EQ((*pic)->width, (c.w / c.divisor) & ~1ull);
    EXPECT_GT(psnr((*pic)->y, luma_of(f, (*pic)->width, (*pic)->height, c.divisor)), 30.0);
  }
}

struct Stream {
  std::vector<std::vector<uint8_t>> units;
  std::vector<bool> keyframes;
  std::vector<CapturedFrame> inputs;
};

Stream encode_pattern(uint64_t w, uint64_t h, int frames, uint32_t bitrate, std::vector<int> force = {}) {
  Stream s;
  auto e = SoftEncoder::create(w, h, 30, bitrate, 1.0);
  EXPECT_TRUE(e.ok());
  for (int i = 0; i < frames; ++i) {
    auto f = testmode_draw_frame(0, w, h, uint64_t(i) * 3, BenchMode::kAnim, uint32_t(1000 + i));
    bool key = std::find(force.begin(), force.end(), i) != force.end();
    auto r = (*e)->encode(f, key);
    EXPECT_TRUE(r.ok()) << r.message();
    if (!r.ok() || !*r) continue;
    s.units.push_back((*r)->bytes);
    s.keyframes.push_back((*r)->keyframe);
    s.inputs.push_back(std::move(f));
  }
  return s;
}

TEST(SoftEncoder, RoundTripThroughOpenH264Decoder) {
  const uint64_t w = 640, h = 360;
  auto s = encode_pattern(w, h, 30, 4'000'000, {12});
  ASSERT_EQ(s.units.size(), 30u);  // frame skipping is off
  EXPECT_TRUE(s.keyframes[0]);
  EXPECT_TRUE(s.keyframes[12]);
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec.ok());
  double worst = 99;
  for (size_t i = 0; i < s.units.size(); ++i) {
    EXPECT_EQ(s.keyframes[i], has_idr(s.units[i])) << i;
    auto pic = (*dec)->decode(s.units[i]);
    ASSERT_TRUE(pic.ok()) << pic.message();
    ASSERT_TRUE(*pic) << i;
    ASSERT_EQ((*pic)->width, w);
    ASSERT_EQ((*pic)->height, h);
    worst = std::min(worst, psnr((*pic)->y, luma_of(s.inputs[i], w, h)));
    auto stamp = testmode_read_stamp_luma((*pic)->y.data(), w, h, w);
    ASSERT_TRUE(stamp);
    EXPECT_TRUE(stamp->check_ok) << i;
    EXPECT_EQ(stamp->counter, i * 3);
    EXPECT_EQ(stamp->ms, 1000u + i);
  }
  EXPECT_GT(worst, 32.0);
  std::printf("worst luma PSNR over 30 frames: %.1f dB\n", worst);
}

TEST(SoftEncoder, HalfSizeEncodesAtHalfSize) {
  auto e = SoftEncoder::create(1280, 720, 30, 2'000'000, 0.5);
  ASSERT_TRUE(e.ok());
  auto f = testmode_draw_frame(0, 1280, 720, 5, BenchMode::kStill, 5);
  auto r = (*e)->encode(f, false);
  ASSERT_TRUE(r.ok() && *r);
  auto dec = H264Decoder::create();
  auto pic = (*dec)->decode((*r)->bytes);
  ASSERT_TRUE(pic.ok() && *pic);
  EXPECT_EQ((*pic)->width, 640u);
  EXPECT_GT(psnr((*pic)->y, luma_of(f, 640, 360, 2)), 30.0);
}

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SoftEncoder, FfprobeAndFfmpegReadTheStream) {
  const uint64_t w = 640, h = 360;
  auto s = encode_pattern(w, h, 20, 4'000'000, {7});
  auto dir = fs::temp_directory_path() / ("quelt-h264-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "s.h264", std::ios::binary);
    for (auto& u : s.units) out.write(reinterpret_cast<const char*>(u.data()), std::streamsize(u.size()));
  }
  ASSERT_EQ(
      run("ffprobe -v error -select_streams v -show_frames -show_entries frame=key_frame,width,height -of csv=p=0 " +
          (dir / "s.h264").string() + " > " + (dir / "probe.csv").string()),
      0);
  std::istringstream probe(read_file(dir / "probe.csv"));
  std::string line;
  std::vector<bool> keys;
  while (std::getline(probe, line)) {
    if (line.empty()) continue;
    EXPECT_EQ(line.substr(line.find(',')), ",640,360") << line;
    keys.push_back(line[0] == '1');
  }
  EXPECT_EQ(keys, s.keyframes);
  ASSERT_EQ(run("ffmpeg -v error -y -i " + (dir / "s.h264").string() + " -f rawvideo -pix_fmt yuv420p " +
                (dir / "out.yuv").string()),
            0);
  auto yuv = read_file(dir / "out.yuv");
  const size_t frame = w * h * 3 / 2;
  ASSERT_EQ(yuv.size(), frame * s.units.size());
  for (size_t i = 0; i < s.units.size(); ++i) {
    std::span<const uint8_t> y(reinterpret_cast<const uint8_t*>(yuv.data()) + i * frame, w * h);
    EXPECT_GT(psnr(y, luma_of(s.inputs[i], w, h)), 32.0) << i;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quelt
