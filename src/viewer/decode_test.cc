#include "viewer/decode.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "codec/h264_decoder.h"
#include "codec/soft_encoder.h"
#include "testing/temp_dir.h"
#include "testmode/displays.h"

namespace quelt::viewer {
namespace {

// PSNR of two BGRA pictures over their colour bytes.
double psnr_bgra(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

struct Stream {
  std::vector<CapturedFrame> inputs;
  std::vector<DeliveredFrame> frames;
};

Stream encode(uint64_t w, uint64_t h, int count) {
  Stream s;
  auto enc = SoftEncoder::create(w, h, 30, 6'000'000, 1.0);
  EXPECT_TRUE(enc) << enc.message();
  for (int i = 0; i < count; ++i) {
    CapturedFrame f = testmode_draw_frame(0, w, h, static_cast<uint64_t>(i));
    auto unit = (*enc)->encode(f, i == 0);
    EXPECT_TRUE(unit);
    if (!*unit) continue;
    DeliveredFrame d;
    d.data = (*unit)->bytes;
    d.keyframe = (*unit)->keyframe;
    d.frame = static_cast<uint32_t>(i);
    s.frames.push_back(std::move(d));
    s.inputs.push_back(std::move(f));
  }
  return s;
}

TEST(I420ToBgra, MatchesTheBt601Formula) {
  // Every corner of the range plus a few mid values, against the float formula.
  const uint8_t values[] = {0, 16, 17, 100, 128, 200, 235, 240, 255};
  for (uint8_t yv : values)
    for (uint8_t uv : values)
      for (uint8_t vv : values) {
        uint8_t y[2] = {yv, yv}, u[1] = {uv}, v[1] = {vv};
        uint8_t out[8];
        i420_to_bgra(y, 2, u, v, 1, 2, 1, out);
        auto clamp = [](double x) { return std::clamp(std::lround(x), 0L, 255L); };
        double d = 1.164 * (yv - 16);
        EXPECT_NEAR(out[2], clamp(d + 1.596 * (vv - 128)), 1);
        EXPECT_NEAR(out[1], clamp(d - 0.392 * (uv - 128) - 0.813 * (vv - 128)), 1);
        EXPECT_NEAR(out[0], clamp(d + 2.017 * (uv - 128)), 1);
        EXPECT_EQ(out[3], 255);
      }
}

// The formula for one pixel, rounded and clamped.
void expect_bt601(const uint8_t* out, int yv, int uv, int vv, const std::string& where) {
  auto clamp = [](double x) { return std::clamp(std::lround(x), 0L, 255L); };
  const double d = 1.164 * (yv - 16);
  EXPECT_NEAR(out[2], clamp(d + 1.596 * (vv - 128)), 1) << where;
  EXPECT_NEAR(out[1], clamp(d - 0.392 * (uv - 128) - 0.813 * (vv - 128)), 1) << where;
  EXPECT_NEAR(out[0], clamp(d + 2.017 * (uv - 128)), 1) << where;
  EXPECT_EQ(out[3], 255) << where;
}

TEST(I420ToBgra, EveryPixelOfWidePicturesMatchesTheFormula) {
  // Widths that run the sixteen-pixel loop, its leftovers and an odd last
  // column; strides wider than the rows, as decoders give them.
  struct Case {
    uint32_t width, height;
    int y_stride, uv_stride;
  };
  const Case cases[] = {{16, 2, 16, 8}, {18, 3, 32, 16}, {33, 5, 48, 24}, {64, 4, 80, 40}, {1921, 2, 1952, 976}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const uint32_t ch = (c.height + 1) / 2;
    std::vector<uint8_t> y(size_t(c.y_stride) * c.height), u(size_t(c.uv_stride) * ch), v(u.size());
    for (auto* plane : {&y, &u, &v})
      for (auto& b : *plane) b = static_cast<uint8_t>(rng());
    // The extremes in the first columns, where the vector loop reads them.
    for (int i = 0; i < 8; ++i) {
      y[size_t(2 * i)] = (i & 1) ? 255 : 0;
      u[size_t(i)] = (i & 2) ? 255 : 0;
      v[size_t(i)] = (i & 4) ? 255 : 0;
    }
    std::vector<uint8_t> out(size_t(c.width) * c.height * 4 + 64, 0xAB);
    i420_to_bgra(y.data(), c.y_stride, u.data(), v.data(), c.uv_stride, c.width, c.height, out.data());
    for (uint32_t r = 0; r < c.height; ++r)
      for (uint32_t x = 0; x < c.width; ++x) {
        const size_t at = (size_t(r) * c.width + x) * 4;
        expect_bt601(&out[at], y[size_t(r) * c.y_stride + x], u[size_t(r / 2) * c.uv_stride + x / 2],
                     v[size_t(r / 2) * c.uv_stride + x / 2],
                     std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(x) + "," +
                         std::to_string(r));
      }
    // Nothing written past the picture.
    for (size_t i = size_t(c.width) * c.height * 4; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << c.width;
  }
}

TEST(PicturePool, BuffersComeBackOnlyWhenNobodyHoldsThem) {
  PicturePool pool;
  std::shared_ptr<Picture> a = pool.take(4, 2);
  EXPECT_EQ(a->bgra.size(), 32u);
  const uint8_t* a_pixels = a->bgra.data();
  const uint64_t a_id = a->id;
  PictureRef held = a;  // the display slot keeps it
  a.reset();
  std::shared_ptr<Picture> b = pool.take(4, 2);
  EXPECT_NE(b->bgra.data(), a_pixels);  // still held: a new buffer
  EXPECT_EQ(held->id, a_id);
  b.reset();
  held.reset();
  std::shared_ptr<Picture> c = pool.take(8, 2);
  EXPECT_GT(c->id, a_id);  // a fresh id for the picture, even on an old buffer
  EXPECT_EQ(c->width, 8u);
  EXPECT_EQ(c->bgra.size(), 64u);
  // Every picture held: the pool goes on making new ones.
  std::vector<std::shared_ptr<Picture>> all;
  for (int i = 0; i < 10; ++i) all.push_back(pool.take(2, 2));
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i].get(), all[j].get());
}

TEST(DecoderSlot, DecodesOurStreamToThePicture) {
  const uint64_t w = 640, h = 360;
  Stream s = encode(w, h, 6);
  ASSERT_FALSE(s.frames.empty());
  DecoderSlot slot;
  // A delta frame before any keyframe: not decoded, no decoder made.
  DeliveredFrame early = s.frames.size() > 1 ? s.frames[1] : s.frames[0];
  early.keyframe = false;
  EXPECT_FALSE(slot.decode(early).decoded);
  EXPECT_TRUE(slot.empty());
  uint64_t last_id = 0;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    auto out = slot.decode(s.frames[i]);
    ASSERT_TRUE(out.decoded) << i;
    ASSERT_TRUE(out.picture) << i;
    EXPECT_EQ(out.picture->width, w);
    EXPECT_EQ(out.picture->height, h);
    EXPECT_GT(out.picture->id, last_id);
    last_id = out.picture->id;
    EXPECT_GT(psnr_bgra(out.picture->bgra, s.inputs[i].pixels), 28.0) << i;
  }
}

TEST(DecoderSlot, PreparedDecoderWaitsForTheStreamsOwnKeyframe) {
  const uint64_t w = 640, h = 360;
  Stream s = encode(w, h, 4);
  ASSERT_GE(s.frames.size(), 2u);
  DecoderSlot cold, slot;
  slot.prepare(w, h);
  slot.prepare(w, h);  // once is enough; a second call changes nothing
  // The prepared decoder has seen only a grey picture: a delta frame must not
  // be decoded against it.
  DeliveredFrame early = s.frames[1];
  early.keyframe = false;
  EXPECT_FALSE(slot.decode(early).decoded);
  EXPECT_TRUE(slot.empty());
  for (size_t i = 0; i < s.frames.size(); ++i) {
    auto a = cold.decode(s.frames[i]);
    auto b = slot.decode(s.frames[i]);
    ASSERT_TRUE(a.picture && b.picture) << i;
    EXPECT_EQ(a.picture->bgra, b.picture->bgra) << i;
  }
  // Prepared for another size: the stream's own size still comes out.
  DecoderSlot other;
  other.prepare(1280, 720);
  auto out = other.decode(s.frames[0]);
  ASSERT_TRUE(out.picture);
  EXPECT_EQ(out.picture->width, w);
  EXPECT_EQ(out.picture->height, h);
  // Prepared for the size a host sent last time, then told this one: the
  // first decoder is handed on and made again, and the stream comes out as
  // from a cold slot.
  DecoderSlot resized;
  resized.prepare(1280, 720);
  resized.prepare(w, h);
  DecoderSlot cold_again;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    auto a = cold_again.decode(s.frames[i]);
    auto b = resized.decode(s.frames[i]);
    ASSERT_TRUE(a.picture && b.picture) << i;
    EXPECT_EQ(a.picture->bgra, b.picture->bgra) << i;
  }
  // Dropped before any keyframe, once re-prepared too: each waits for its
  // thread and leaks nothing.
  {
    DecoderSlot gone;
    gone.prepare(320, 180);
    DecoderSlot twice;
    twice.prepare(320, 180);
    twice.prepare(640, 360);
  }
}

TEST(StreamSizes, TheNewestSizeOfEachHostIsKeptForAFewDozenHosts) {
  EXPECT_FALSE(stream_size_last_seen("sizes-test:1"));
  remember_stream_size("sizes-test:1", {1280, 720});
  remember_stream_size("sizes-test:2", {640, 360});
  remember_stream_size("sizes-test:1", {1920, 1080});
  ASSERT_TRUE(stream_size_last_seen("sizes-test:1"));
  EXPECT_EQ(stream_size_last_seen("sizes-test:1")->width, 1920u);
  EXPECT_EQ(stream_size_last_seen("sizes-test:1")->height, 1080u);
  EXPECT_EQ(stream_size_last_seen("sizes-test:2")->width, 640u);
  // Past 32 hosts the one seen longest ago goes first.
  for (int i = 0; i < 31; ++i) remember_stream_size("sizes-test:other" + std::to_string(i), {320, 180});
  EXPECT_FALSE(stream_size_last_seen("sizes-test:2"));
  EXPECT_TRUE(stream_size_last_seen("sizes-test:1"));
}

TEST(DecoderSlot, GarbageBreaksTheDecoderUntilTheNextKeyframe) {
  Stream s = encode(320, 180, 2);
  DecoderSlot slot;
  ASSERT_TRUE(slot.decode(s.frames[0]).decoded);
  DeliveredFrame junk;
  junk.frame = 5;
  junk.data = {0, 0, 0, 1, 0x41, 0xff, 0xff, 0xff, 0x00, 0x12};
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  auto old = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("t", sink));
  auto out = slot.decode(junk);
  spdlog::set_default_logger(old);
  EXPECT_FALSE(out.decoded);
  EXPECT_TRUE(slot.broken());
  EXPECT_NE(log.str().find("viewer: "), std::string::npos);
  slot.drop_if_broken();
  EXPECT_TRUE(slot.empty());
  EXPECT_TRUE(slot.decode(s.frames[0]).decoded);  // a keyframe makes it whole again
  DeliveredFrame hevc = s.frames[0];
  hevc.hevc = true;
  EXPECT_FALSE(slot.decode(hevc).decoded);
  EXPECT_TRUE(slot.empty());
}

TEST(DecoderSlot, AgreesWithFfmpeg) {
  // Full HD too: the decoder's rows are padded there, and the conversion runs
  // its wide loop over them.
  for (auto [w, h] : {std::pair<uint64_t, uint64_t>{640, 360}, {1920, 1080}}) {
    Stream s = encode(w, h, 4);
    testing::TempDir dir;
    {
      std::ofstream out(dir.path() / "s.h264", std::ios::binary);
      for (auto& f : s.frames) out.write(reinterpret_cast<const char*>(f.data.data()), std::streamsize(f.data.size()));
    }
    std::string cmd = "ffmpeg -v error -y -i " + (dir.path() / "s.h264").string() + " -f rawvideo -pix_fmt bgra " +
                      (dir.path() / "out.raw").string();
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    std::ifstream in(dir.path() / "out.raw", std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frame_bytes = w * h * 4;
    ASSERT_EQ(raw.size(), frame_bytes * s.frames.size()) << w;
    DecoderSlot slot;
    for (size_t i = 0; i < s.frames.size(); ++i) {
      auto out = slot.decode(s.frames[i]);
      ASSERT_TRUE(out.picture) << w << " " << i;
      std::vector<uint8_t> theirs(raw.begin() + long(i * frame_bytes), raw.begin() + long((i + 1) * frame_bytes));
      EXPECT_GT(psnr_bgra(out.picture->bgra, theirs), 35.0) << w << " " << i;
    }
  }
}

TEST(ViewerDecode, LatencySamplesAndTheHevcReport) {
  EXPECT_EQ(latency_sample_ms(10'000, 5'000, 3'000), 12.0);
  EXPECT_EQ(latency_sample_ms(1'000, 0, 2'000), std::nullopt);  // negative
  EXPECT_EQ(latency_sample_ms(5'000'000, 0, 0), std::nullopt);  // exactly 5 s
  EXPECT_EQ(latency_sample_ms(4'999'999, 0, 0), 4999.999);
  std::string report = hevc_decode_report();
  EXPECT_EQ(report.rfind("decodes on no decoder (", 0), 0u);
  EXPECT_NE(report.find("\ndecoders []\n"), std::string::npos);
  EXPECT_NE(report.find("\nHEVC Main: no HEVC decoder"), std::string::npos);
  EXPECT_NE(report.find("\nHEVC 4:2:2: no HEVC decoder"), std::string::npos);
}

TEST(ViewerDecode, RemoteDisplayEntries) {
  messages::DisplayEntry e{7, 4294967297, 1080, -1920.5, 0, 1280, 720.5, true, false};
  RemoteDisplay d = remote_display_of(e);
  EXPECT_EQ(d.id, 7u);
  EXPECT_EQ(d.width, 1u);  // low 32 bits
  EXPECT_EQ(d.height, 1080u);
  EXPECT_EQ(d.x, -1920.5);
  EXPECT_EQ(d.y, 0.0);
  EXPECT_EQ(d.points_width, 1280.0);
  EXPECT_EQ(d.points_height, 720.5);
  EXPECT_EQ(remote_display_of(messages::DisplayEntry{}), RemoteDisplay{});
}

}  // namespace
}  // namespace quelt::viewer
