#include "audio/pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "proto/framing.h"

namespace quelt {
namespace {

TEST(PcmSample, ClampedScaledAndCutTowardZero) {
  const struct {
    float in;
    int16_t out;
  } cases[] = {
      {1.5f, 32767},  {-1.5f, -32767}, {1.0f, 32767},      {-1.0f, -32767},   {0.5f, 16383},       {-0.5f, -16383},
      {-0.00001f, 0}, {0.00003f, 0},   {std::nanf(""), 0}, {INFINITY, 32767}, {-INFINITY, -32767},
  };
  for (const auto& c : cases) EXPECT_EQ(to_i16(c.in), c.out) << c.in;
}

std::vector<uint8_t> bytes_of(const std::vector<int16_t>& v) {
  std::vector<uint8_t> out(v.size() * 2);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}
std::vector<uint8_t> bytes_of(const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::vector<int16_t> convert(const CaptureFormat& f, const std::vector<uint8_t>& b) {
  PcmConverter c(f);
  std::vector<int16_t> out;
  c.push(b.data(), b.size(), out);
  return out;
}

TEST(PcmConverter, MonoSixteenBitGoesToBothSides) {
  CaptureFormat f{true, 2, 1, 48000, 0};
  auto out = convert(f, bytes_of(std::vector<int16_t>{32767, -32768, 100}));
  EXPECT_EQ(out, (std::vector<int16_t>{32766, 32766, -32767, -32767, 99, 99}));
}

TEST(PcmConverter, FullScaleFloatNeverGivesMinusFullScale) {
  CaptureFormat f{false, 4, 2, 48000, 0};
  auto out = convert(f, bytes_of(std::vector<float>{1.0f, -1.0f, 2.5f, -7.0f}));
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32767, 32767, -32767}));
}

TEST(PcmConverter, NanFloatSamplesBecomeSilence) {
  CaptureFormat mono{false, 4, 1, 48000, 0};
  auto out = convert(mono, bytes_of(std::vector<float>{NAN, 0.5f, -INFINITY}));
  EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 16383, 16383, -32767, -32767}));
  // In stereo a NaN spoils its whole frame (NaN times a zero gain is NaN).
  CaptureFormat stereo{false, 4, 2, 48000, 0};
  out = convert(stereo, bytes_of(std::vector<float>{NAN, 0.5f, 0.5f, 0.25f}));
  EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 16383, 8191}));
}

TEST(PcmConverter, FivePointOneDownmixAndMaskZero) {
  const float g = 0.70710677f;
  std::vector<float> frame{0.1f, 0.2f, 0.3f, 0.9f, 0.05f, 0.07f};  // FL FR C LFE BL BR
  auto out = convert(CaptureFormat{false, 4, 6, 48000, 0x3F}, bytes_of(frame));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], static_cast<int16_t>((0.1f + g * 0.3f + g * 0.05f) * 32767.0f));
  EXPECT_EQ(out[1], static_cast<int16_t>((0.2f + g * 0.3f + g * 0.07f) * 32767.0f));
  // Without a mask only the first two channels are heard.
  out = convert(CaptureFormat{false, 4, 6, 48000, 0}, bytes_of(frame));
  EXPECT_EQ(out, (std::vector<int16_t>{static_cast<int16_t>(0.1f * 32767.0f), static_cast<int16_t>(0.2f * 32767.0f)}));
}

TEST(PcmConverter, TwentyFourBitInThreeAndFourBytesAgree) {
  // 0x123456 as a 24-bit sample, in 3 bytes and in the top of a 4-byte container.
  std::vector<uint8_t> three{0x56, 0x34, 0x12, 0x56, 0x34, 0x12};
  std::vector<uint8_t> four{0x00, 0x56, 0x34, 0x12, 0x00, 0x56, 0x34, 0x12};
  auto a = convert(CaptureFormat{true, 3, 2, 48000, 0}, three);
  auto b = convert(CaptureFormat{true, 4, 2, 48000, 0}, four);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0], static_cast<int16_t>(static_cast<float>(0x12345600) / 2147483648.0f * 32767.0f));
}

TEST(PcmConverter, PartialFrameIsDropped) {
  CaptureFormat f{true, 2, 2, 48000, 0};
  auto b = bytes_of(std::vector<int16_t>{1000, 2000, 3000});
  auto out = convert(f, b);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_TRUE(convert(f, std::vector<uint8_t>{1, 2, 3}).empty());
}

TEST(PcmConverter, ResamplesAcrossBuffersWithoutASeam) {
  // A 1 kHz sine at 44.1 kHz, cut into uneven buffers, must come out as one
  // smooth 48 kHz sine with about 48000/44100 frames per input frame.
  CaptureFormat f{false, 4, 1, 44100, 0};
  PcmConverter c(f);
  std::vector<int16_t> out;
  const int total = 44100 / 2;
  std::vector<float> all(total);
  for (int i = 0; i < total; ++i) all[i] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 44100.0);
  auto b = bytes_of(all);
  size_t at = 0;
  const size_t cuts[] = {441 * 4, 37 * 4, 1000 * 4, 3 * 4};
  for (size_t k = 0; at < b.size(); ++k) {
    size_t n = std::min(cuts[k % 4], b.size() - at);
    c.push(b.data() + at, n, out);
    at += n;
  }
  const double frames = out.size() / 2.0;
  EXPECT_NEAR(frames, total * 48000.0 / 44100.0, 2.0);
  for (size_t i = 0; i < out.size() / 2; ++i) {
    double want = 0.5 * std::sin(2 * M_PI * 1000.0 * i / 48000.0) * 32767.0;
    ASSERT_NEAR(out[2 * i], want, 300.0) << i;
  }
}

TEST(PcmChunker, CutsFiveMillisecondPacketsAndKeepsTheRest) {
  PcmChunker chunker;
  std::vector<AudioPacket> sent;
  std::vector<int16_t> samples(1000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i - 500);
  chunker.push(samples, [&](AudioPacket p) { sent.push_back(std::move(p)); });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(chunker.pending(), 40u);
  for (uint32_t k = 0; k < 2; ++k) {
    auto v = sent[k].view();
    ASSERT_EQ(v.size(), 976u);
    auto h = proto_packet_header_read(v);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->type, 5);
    EXPECT_EQ(h->channels, 2);
    EXPECT_EQ(h->sequence, k);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 0);
    int16_t first = static_cast<int16_t>(v[16] | v[17] << 8);
    EXPECT_EQ(first, samples[480 * k]);
  }
  EXPECT_LE(proto_packet_header_read(sent[0].view())->timestamp, proto_packet_header_read(sent[1].view())->timestamp);
  chunker.clear_pending();
  EXPECT_EQ(chunker.pending(), 0u);
  EXPECT_EQ(chunker.next_sequence(), 2u);
}

TEST(SpeakerGains, TableAndOddValues) {
  EXPECT_EQ(channel_mask_speakers(0x3F), (std::vector<uint32_t>{1, 2, 4, 8, 16, 32}));
  auto g = speaker_gains({1, 2, 4, 8, 1u << 17, 1u << 18, 3});
  ASSERT_EQ(g.size(), 7u);
  EXPECT_EQ(g[0].left, 1.0f);
  EXPECT_EQ(g[1].right, 1.0f);
  EXPECT_EQ(g[2].left, 0.70710677f);
  EXPECT_EQ(g[3].left + g[3].right, 0.0f);
  EXPECT_EQ(g[4].right, 0.70710677f);
  EXPECT_EQ(g[5].left + g[5].right, 0.0f);
  EXPECT_EQ(g[6].left + g[6].right, 0.0f);
}

TEST(PcmWriteMonoFrames, SixteenBitStereoAndFloat) {
  std::vector<float> samples(100);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (static_cast<float>(i) - 50) / 50.0f;
  samples[0] = NAN;
  std::vector<uint8_t> dest(64 * 4, 0xAA);
  size_t n = pcm_write_mono_frames(samples.data(), samples.size(), CaptureFormat{true, 2, 2, 48000, 0}, dest.data(),
                                   dest.size());
  ASSERT_EQ(n, 64u);
  for (size_t i = 0; i < n; ++i) {
    int16_t l = static_cast<int16_t>(dest[4 * i] | dest[4 * i + 1] << 8);
    int16_t r = static_cast<int16_t>(dest[4 * i + 2] | dest[4 * i + 3] << 8);
    EXPECT_EQ(l, r);
    if (i > 0) {
      EXPECT_EQ(l, static_cast<int16_t>(static_cast<int32_t>(samples[i] * 2147483648.0) >> 16)) << i;
    }
  }
  EXPECT_EQ(dest[0] | dest[1] << 8, 0);  // NaN writes 0
  std::vector<uint8_t> fdest(3 * 8);
  std::vector<float> two{2.0f, -0.25f};
  n = pcm_write_mono_frames(two.data(), two.size(), CaptureFormat{false, 4, 2, 48000, 0}, fdest.data(), fdest.size());
  ASSERT_EQ(n, 2u);
  float got;
  std::memcpy(&got, fdest.data() + 4, 4);
  EXPECT_EQ(got, 2.0f);  // floats are not clamped
  // Saturation at full scale: 1.0 becomes the largest 16-bit value.
  std::vector<float> one{1.0f};
  std::vector<uint8_t> d16(2);
  pcm_write_mono_frames(one.data(), 1, CaptureFormat{true, 2, 1, 48000, 0}, d16.data(), 2);
  EXPECT_EQ(static_cast<int16_t>(d16[0] | d16[1] << 8), 32767);
}

}  // namespace
}  // namespace quelt
