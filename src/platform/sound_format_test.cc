#include <gtest/gtest.h>

#include "platform/sound.h"

namespace quelt {
namespace {

WaveFormat wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t bytes_per_sample) {
  WaveFormat f;
  f.tag = tag;
  f.channels = channels;
  f.sample_rate = rate;
  f.bits_per_sample = bits;
  f.block_align = static_cast<uint16_t>(bytes_per_sample * channels);
  return f;
}

WaveFormat extensible(uint32_t sub, uint16_t ext, uint16_t bits, uint16_t bytes, uint32_t mask) {
  WaveFormat f = wave(WaveFormat::kExtensible, 6, 44100, bits, bytes);
  f.extension_size = ext;
  f.subformat_word = sub;
  f.channel_mask = mask;
  return f;
}

TEST(CaptureFormatRead, FollowsTheFormatTable) {
  struct Case {
    WaveFormat f;
    bool usable;
    bool integer;
    uint64_t bytes;
  };
  const Case cases[] = {
      {wave(1, 2, 48000, 16, 2), true, true, 2},         {wave(1, 2, 48000, 16, 3), true, true, 3},
      {wave(1, 2, 48000, 16, 4), true, true, 4},         {wave(1, 2, 48000, 16, 1), false, false, 0},
      {wave(1, 2, 48000, 24, 3), true, true, 3},         {wave(1, 2, 48000, 24, 4), true, true, 4},
      {wave(1, 2, 48000, 24, 2), false, false, 0},       {wave(1, 2, 48000, 32, 4), true, true, 4},
      {wave(1, 2, 48000, 32, 3), false, false, 0},       {wave(1, 2, 48000, 8, 1), false, false, 0},
      {wave(3, 2, 48000, 32, 4), true, false, 4},        {wave(3, 2, 48000, 64, 8), false, false, 0},
      {wave(3, 0, 48000, 32, 4), false, false, 0},       {wave(3, 2, 0, 32, 4), false, false, 0},
      {wave(6, 2, 48000, 8, 1), false, false, 0},  // a-law
      {extensible(3, 22, 32, 4, 0x3F), true, false, 4},  {extensible(1, 22, 24, 4, 0x3F), true, true, 4},
      {extensible(3, 21, 32, 4, 0x3F), false, false, 0}, {extensible(0x10003, 22, 32, 4, 0x3F), false, false, 0},
  };
  for (const auto& c : cases) {
    auto got = capture_format_read(c.f);
    ASSERT_EQ(got.has_value(), c.usable) << c.f.tag << " " << c.f.bits_per_sample << " " << c.f.block_align;
    if (!got) continue;
    EXPECT_EQ(got->integer, c.integer);
    EXPECT_EQ(got->bytes_per_sample, c.bytes);
    EXPECT_EQ(got->channels, c.f.channels);
    EXPECT_EQ(got->sample_rate, c.f.sample_rate);
    EXPECT_EQ(got->channel_mask, c.f.tag == WaveFormat::kExtensible ? c.f.channel_mask : 0u);
  }
}

TEST(CaptureFormatRead, RequestedFormatsAndLabels) {
  auto cap = capture_format_read(capture_format_requested());
  ASSERT_TRUE(cap);
  EXPECT_EQ(capture_format_label(*cap), "48000 Hz, 2 ch, float");
  auto play = capture_format_read(playback_format_requested());
  ASSERT_TRUE(play);
  EXPECT_EQ(capture_format_label(*play), "48000 Hz, 1 ch, 16-bit");
  CaptureFormat f{true, 3, 6, 44100, 0x3F};
  EXPECT_EQ(capture_format_label(f), "44100 Hz, 6 ch, 24-bit");
}

}  // namespace
}  // namespace quelt
