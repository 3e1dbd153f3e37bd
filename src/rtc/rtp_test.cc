#include "rtc/rtp.h"

#include <gtest/gtest.h>

namespace quelt::rtc {
namespace {

TEST(Rtp, WritesTheHeaderAndExtensionsThatReadBack) {
  std::vector<uint8_t> p;
  RtpHeader h{102, true, 0xBEEF, 0x01020304, 0xCAFEBABE};
  const size_t twcc = rtp_write_header(p, h, {3, 5}, "1");
  ASSERT_NE(twcc, 0u);
  put_u16(p.data() + twcc, 4711);
  p.insert(p.end(), {0xAA, 0xBB});
  EXPECT_EQ(p.size() % 4, 2u);  // header and extensions end on a word
  auto v = rtp_read(p, {3, 5});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->header.payload_type, 102);
  EXPECT_TRUE(v->header.marker);
  EXPECT_EQ(v->header.sequence, 0xBEEF);
  EXPECT_EQ(v->header.timestamp, 0x01020304u);
  EXPECT_EQ(v->header.ssrc, 0xCAFEBABEu);
  EXPECT_EQ(v->mid, "1");
  EXPECT_EQ(v->transport_sequence, 4711);
  EXPECT_EQ(std::vector<uint8_t>(v->payload.begin(), v->payload.end()), (std::vector<uint8_t>{0xAA, 0xBB}));
}

TEST(Rtp, APlayoutDelayOfZeroToZeroReadsBackBesideTheOthers) {
  std::vector<uint8_t> p;
  RtpExtensionIds ids{9, 4, 5};
  const size_t twcc = rtp_write_header(p, {102, false, 7, 8, 9}, ids, "12");
  ASSERT_NE(twcc, 0u);
  put_u16(p.data() + twcc, 99);
  EXPECT_EQ(p.size() % 4, 0u);
  auto v = rtp_read(p, ids);
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->playout_delay);
  EXPECT_EQ(v->playout_delay->min, 0);
  EXPECT_EQ(v->playout_delay->max, 0);
  EXPECT_EQ(v->transport_sequence, 99);
  EXPECT_EQ(v->mid, "12");
  EXPECT_TRUE(v->payload.empty());
  // Without its id the element is left out, and nothing reads as one.
  p.clear();
  rtp_write_header(p, {102, false, 7, 8, 9}, {9, 4}, "12");
  v = rtp_read(p, ids);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->playout_delay);
  EXPECT_EQ(v->mid, "12");
}

TEST(Rtp, WithoutExtensionsTheHeaderIsTwelveBytes) {
  std::vector<uint8_t> p;
  EXPECT_EQ(rtp_write_header(p, {96, false, 1, 2, 3}, {}, "0"), 0u);
  EXPECT_EQ(p.size(), kRtpHeaderSize);
  EXPECT_EQ(p[0], 0x80);
  // An id past 14 doesn't fit the one-byte form and is left out.
  p.clear();
  rtp_write_header(p, {96, false, 1, 2, 3}, {15, 0}, "0");
  EXPECT_EQ(p.size(), kRtpHeaderSize);
}

TEST(Rtp, RefusesPacketsWhoseLengthsDontAddUp) {
  std::vector<uint8_t> good;
  rtp_write_header(good, {96, false, 1, 2, 3}, {1, 2}, "abc");
  good.push_back(7);
  ASSERT_TRUE(rtp_read(good, {1, 2}));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"short", std::vector<uint8_t>(good.begin(), good.begin() + 11)},
      {"version 1",
       [&] {
         auto b = good;
         b[0] = 0x50;
         return b;
       }()},
      {"CSRCs past the end",
       [&] {
         auto b = good;
         b[0] |= 0x0F;
         return b;
       }()},
      {"extension past the end",
       [&] {
         auto b = good;
         b[15] = 0x40;
         return b;
       }()},
      {"extension element past its block",
       [&] {
         auto b = good;
         b[16] = 0x1F;
         return b;
       }()},
      {"padding of zero",
       [&] {
         auto b = good;
         b[0] |= 0x20;
         b.back() = 0;
         return b;
       }()},
      {"padding past the payload",
       [&] {
         auto b = good;
         b[0] |= 0x20;
         b.back() = 200;
         return b;
       }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(rtp_read(c.bytes, {1, 2})) << c.what;
  // Padding that fits is taken off the payload.
  auto padded = good;
  padded[0] |= 0x20;
  padded.insert(padded.end(), {0, 0, 3});
  auto v = rtp_read(padded, {1, 2});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->payload.size(), 1u);
}

}  // namespace
}  // namespace quelt::rtc
