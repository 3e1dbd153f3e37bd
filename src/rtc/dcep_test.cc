#include "rtc/dcep.h"

#include <gtest/gtest.h>

namespace quelt::rtc {
namespace {

TEST(Dcep, OpenMessagesReadBackWithTheirReliability) {
  const DcepOpen cases[] = {
      {"bi", {true, std::nullopt, std::nullopt, "", 256}},
      {"d", {false, 0, std::nullopt, "", 256}},
      {"timed", {true, std::nullopt, 1500, "proto", 512}},
      {"", {false, std::nullopt, std::nullopt, "", 0}},
  };
  for (const auto& c : cases) {
    const auto bytes = dcep_write_open(c);
    auto back = dcep_read_open(bytes);
    ASSERT_TRUE(back) << c.label;
    EXPECT_EQ(*back, c) << c.label;
  }
  // Chromium's "d": unordered (0x81), no retransmissions.
  const std::vector<uint8_t> chromium = {3, 0x81, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'd'};
  auto d = dcep_read_open(chromium);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->options.ordered);
  EXPECT_EQ(d->options.max_retransmits, 0);
  EXPECT_TRUE(dcep_is_ack(dcep_write_ack()));
}

TEST(Dcep, RefusesMalformedOpens) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},           // short
      {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},        // an ack, not an open
      {3, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 'x'},   // label past the end
      {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'},   // a byte too many
      {3, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},     // no such channel type
      {3, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0},  // label longer than we take
  };
  for (const auto& b : bad) EXPECT_FALSE(dcep_read_open(b)) << b.size();
  EXPECT_FALSE(dcep_is_ack(std::vector<uint8_t>{2, 0}));
}

}  // namespace
}  // namespace quelt::rtc
