#include "rtc/pacer.h"

#include <gtest/gtest.h>

#include "rtc/rtc_clock_testing.h"

namespace quelt::rtc {
namespace {

using testing::at_ms;

OutPacket packet(uint16_t seq, size_t size, bool rtx = false) {
  OutPacket p;
  p.bytes = std::make_shared<std::vector<uint8_t>>(size);
  p.sequence = seq;
  p.retransmission = rtx;
  return p;
}

TEST(Pacer, SendsABurstOfTheBudgetThenAtTheRate) {
  Pacer p({10'000'000, 1'000'000, 4096}, at_ms(0));
  for (uint16_t i = 0; i < 300; ++i) ASSERT_TRUE(p.push(packet(i, 1000), false));
  std::vector<uint16_t> sent;
  auto send = [&](OutPacket x) { sent.push_back(x.sequence); };
  p.drain(at_ms(0), send);
  EXPECT_EQ(sent.size(), 125u);  // 1,000,000 bits of 8,000-bit packets
  p.drain(at_ms(10), send);      // 10 ms at 10 Mb/s: 100,000 bits
  EXPECT_NEAR(double(sent.size()), 125 + 12.5, 1.0);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], i);
  // The rate follows set_rate; an idle second refills no more than the budget.
  p.set_rate(20'000'000);
  const size_t before = sent.size();
  p.drain(at_ms(1010), send);
  EXPECT_EQ(sent.size() - before, 125u);
}

TEST(Pacer, RetransmissionsGoFirstAndAreBoundedByTheBudget) {
  Pacer p({1'000'000, 100'000, 6}, at_ms(0));
  p.drain(at_ms(0), [](OutPacket) {});
  ASSERT_TRUE(p.push(packet(1, 1000), false));
  ASSERT_TRUE(p.push(packet(2, 1000, true), true));
  EXPECT_TRUE(p.retransmission_room(92'000));
  EXPECT_FALSE(p.retransmission_room(92'001));
  for (uint16_t i = 3; i <= 6; ++i) ASSERT_TRUE(p.push(packet(i, 1000), false));
  EXPECT_FALSE(p.push(packet(7, 1000), false));  // the queue holds 6
  EXPECT_EQ(p.dropped(), 1u);
  std::vector<uint16_t> sent;
  p.drain(at_ms(100), [&](OutPacket x) { sent.push_back(x.sequence); });
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], 2);
}

}  // namespace
}  // namespace quelt::rtc
