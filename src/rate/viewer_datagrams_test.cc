#include "rate/viewer_datagrams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rate/test_clock.h"

namespace quelt::rate {
namespace {

using testing::at_ms;

TEST(ViewerDatagrams, AckParse) {
  auto a = ack_build(2, 0x01020304, 250);
  auto got = ack_parse(a);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->stream, 2);
  EXPECT_EQ(got->sequence, 0x01020304u);
  EXPECT_EQ(got->delay, std::chrono::milliseconds(25));
  std::vector<uint8_t> longer(a.begin(), a.end());
  longer.push_back(0xFF);
  EXPECT_TRUE(ack_parse(longer));
  EXPECT_FALSE(ack_parse(std::span(a).first(7)));
  std::vector<uint8_t> other(a.begin(), a.end());
  other[0] = 9;
  EXPECT_FALSE(ack_parse(other));
  // The largest delay the field holds.
  EXPECT_EQ(ack_parse(ack_build(0, 0, 0xFFFF))->delay, std::chrono::microseconds(6'553'500));
}

TEST(ViewerDatagrams, KeyframeRequestsPerSlot) {
  const uint8_t all[] = {4}, one[] = {4, 1}, three[] = {4, 3}, seven[] = {4, 7}, bad[] = {5, 1};
  EXPECT_EQ(keyframe_request_parse(all), std::optional<std::optional<uint8_t>>(std::optional<uint8_t>()));
  EXPECT_EQ(keyframe_request_parse(one), std::optional<std::optional<uint8_t>>(uint8_t(1)));
  EXPECT_FALSE(keyframe_request_parse(bad));
  EXPECT_FALSE(keyframe_request_parse({}));

  KeyframeGate gate;
  EXPECT_TRUE(gate.pass(*keyframe_request_parse(one), at_ms(0)));
  EXPECT_FALSE(gate.pass(*keyframe_request_parse(one), at_ms(499)));
  EXPECT_TRUE(gate.pass(*keyframe_request_parse(all), at_ms(499)));  // another slot
  EXPECT_TRUE(gate.pass(*keyframe_request_parse(one), at_ms(500)));
  EXPECT_TRUE(gate.pass(*keyframe_request_parse(three), at_ms(0)));
  EXPECT_FALSE(gate.pass(*keyframe_request_parse(seven), at_ms(100)));  // displays 3 and up share one
}

TEST(ViewerDatagrams, CursorDatagram) {
  CursorDatagramFields c;
  c.mover = 5;
  c.x = 0.25f;
  c.y = 1.0f;
  c.shape_serial = 0xA0B0C0D0;
  c.display = 1;
  c.visible = true;
  c.in_video = true;
  auto mine = cursor_datagram_build(c, 5);
  auto theirs = cursor_datagram_build(c, 6);
  ASSERT_EQ(mine.size(), 16u);
  EXPECT_EQ(mine[0], 9);
  EXPECT_EQ(mine[1], 1);
  EXPECT_EQ(mine[2], 0b111);
  EXPECT_EQ(theirs[2], 0b101);
  EXPECT_EQ(mine[3], 0);
  EXPECT_EQ(mine[4], 0xD0);
  EXPECT_EQ(mine[7], 0xA0);
  float x, y;
  std::memcpy(&x, &mine[8], 4);
  std::memcpy(&y, &mine[12], 4);
  EXPECT_EQ(x, 0.25f);
  EXPECT_EQ(y, 1.0f);
  // Off every display, moved by nobody.
  CursorDatagramFields off;
  auto o = cursor_datagram_build(off, 0);
  EXPECT_EQ(o[1], 255);
  EXPECT_EQ(o[2], 0);
}

TEST(ViewerDatagrams, AudioKindFilter) {
  const uint8_t opus[] = {7, 1, 2}, raw[] = {5, 1, 2};
  EXPECT_TRUE(audio_packet_wanted(opus, AudioKind::kOpus));
  EXPECT_FALSE(audio_packet_wanted(raw, AudioKind::kOpus));
  EXPECT_TRUE(audio_packet_wanted(raw, AudioKind::kPcm));
  EXPECT_FALSE(audio_packet_wanted(opus, AudioKind::kNone));
  EXPECT_FALSE(audio_packet_wanted({}, AudioKind::kOpus));
}

}  // namespace
}  // namespace quelt::rate
