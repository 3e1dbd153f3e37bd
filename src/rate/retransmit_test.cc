#include "rate/retransmit.h"

#include <gtest/gtest.h>

#include <numeric>

#include "rate/test_clock.h"

namespace quelt::rate {
namespace {

using testing::at_ms;

std::vector<Datagram> frame_datagrams(size_t count, size_t size, uint8_t tag) {
  std::vector<Datagram> out;
  for (size_t i = 0; i < count; ++i) {
    Datagram d(size, tag);
    d[0] = 1;
    d[1] = 0x01;  // key-frame flag
    d[2] = uint8_t(i);
    out.push_back(std::move(d));
  }
  return out;
}

TEST(RetransmitStore, EmptyListResendsEveryFragmentMarked) {
  RetransmitStore s;
  retransmit_store_insert(s, 2, 40, frame_datagrams(3, 100, 0xAB), at_ms(0));
  auto got = retransmit_find(s, 2, 40, {}, at_ms(10));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*got)[i][1], 0x01 | kResentFlag);
    EXPECT_EQ((*got)[i][2], i);
    EXPECT_EQ(s.frames[0].datagrams[i][1], 0x01);  // the stored copy stays as sent
  }
  EXPECT_EQ(s.resent_count, 3u);
}

TEST(RetransmitStore, UnknownFramesAndChannelsGiveNothing) {
  RetransmitStore s;
  retransmit_store_insert(s, 0, 1, frame_datagrams(1, 50, 1), at_ms(0));
  retransmit_store_insert(s, 4, 1, frame_datagrams(1, 50, 1), at_ms(0));
  EXPECT_FALSE(retransmit_find(s, 4, 1, {}, at_ms(1)));
  EXPECT_FALSE(retransmit_find(s, 0, 2, {}, at_ms(1)));
  EXPECT_FALSE(retransmit_find(s, 1, 1, {}, at_ms(1)));
  EXPECT_TRUE(retransmit_find(s, 0, 1, {}, at_ms(1)));
}

TEST(RetransmitStore, OneResendPerFragmentPerInterval) {
  RetransmitStore s;
  retransmit_store_insert(s, 0, 1, frame_datagrams(4, 100, 1), at_ms(0));
  const uint16_t idx[] = {1, 1, 9, 3};  // a repeat and one beyond the frame
  auto first = retransmit_find(s, 0, 1, idx, at_ms(100));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0][2], 1);
  EXPECT_EQ((*first)[1][2], 3);
  EXPECT_EQ(retransmit_find(s, 0, 1, idx, at_ms(349))->size(), 0u);
  EXPECT_EQ(retransmit_find(s, 0, 1, idx, at_ms(350))->size(), 2u);
}

TEST(RetransmitStore, BudgetPerSecond) {
  RetransmitStore s;
  // 200 fragments of 1000 bytes: 200 KB asked for within one second.
  retransmit_store_insert(s, 0, 1, frame_datagrams(200, 1000, 1), at_ms(0));
  auto got = retransmit_find(s, 0, 1, {}, at_ms(0));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), kRetransmitBudget / 1000);  // 131 fragments
  EXPECT_EQ(s.refused_count, 200 - got->size());
  const uint64_t refused = s.refused_count;
  EXPECT_EQ(retransmit_find(s, 0, 1, {}, at_ms(999))->size(), 0u);  // still the same window
  EXPECT_EQ(s.refused_count, refused + 200);
  EXPECT_EQ(retransmit_find(s, 0, 1, {}, at_ms(1000))->size(), got->size());  // a new window
}

TEST(RetransmitStore, EvictsBySize) {
  RetransmitStore s;
  const size_t mib = 1024 * 1024;
  for (uint32_t i = 0; i < 5; ++i) retransmit_store_insert(s, 0, i, frame_datagrams(2, mib, 1), at_ms(i));
  // 10 MiB offered: the two oldest frames went.
  EXPECT_EQ(s.frames.size(), 4u);
  EXPECT_EQ(s.stored_bytes, 8 * mib);
  EXPECT_EQ(s.frames.front().frame_id, 1u);
  EXPECT_FALSE(retransmit_find(s, 0, 0, {}, at_ms(10)));
  // A single frame larger than the limit does not stay.
  retransmit_store_insert(s, 0, 9, frame_datagrams(9, mib, 1), at_ms(11));
  EXPECT_TRUE(s.frames.empty());
  EXPECT_EQ(s.stored_bytes, 0u);
}

TEST(RetransmitStore, EvictsByAge) {
  RetransmitStore s;
  retransmit_store_insert(s, 0, 1, frame_datagrams(1, 10, 1), at_ms(0));
  retransmit_store_insert(s, 0, 2, frame_datagrams(1, 10, 1), at_ms(3000));  // exactly 3 s: kept
  EXPECT_EQ(s.frames.size(), 2u);
  retransmit_store_insert(s, 0, 3, frame_datagrams(1, 10, 1), at_ms(3001));
  ASSERT_EQ(s.frames.size(), 2u);
  EXPECT_EQ(s.frames.front().frame_id, 2u);
  EXPECT_EQ(s.stored_bytes, 20u);
}

TEST(RetransmitStore, NewestFrameWithTheNumberWins) {
  RetransmitStore s;
  retransmit_store_insert(s, 1, 5, frame_datagrams(1, 10, 0x11), at_ms(0));
  retransmit_store_insert(s, 1, 5, frame_datagrams(1, 10, 0x22), at_ms(1));
  auto got = retransmit_find(s, 1, 5, {}, at_ms(2));
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0][5], 0x22);
}

}  // namespace
}  // namespace quelt::rate
