#include "rtc/rtcp.h"

#include <gtest/gtest.h>

namespace quelt::rtc {
namespace {

TEST(Rtcp, CompoundPacketsReadBackAsWritten) {
  std::vector<uint8_t> c;
  const ReceiverReport rr{0x11, {{0x22, 12, -3, 70000, 9, 0xABCD, 77}}};
  const SenderReport sr{0x33, 0x0102030405060708ull, 9000, 10, 12000, {}};
  const Nack nack{0x11, 0x22, {100, 101, 116, 117, 300}};
  const Pli pli{0x11, 0x22};
  const Fir fir{0x11, {{0x22, 7}, {0x44, 8}}};
  rtcp_write_rr(c, rr);
  rtcp_write_sdes_cname(c, 0x11, "cname");
  rtcp_write_sr(c, sr);
  rtcp_write_nack(c, nack);
  rtcp_write_remb(c, 0x11, 3'000'000, 0x22);
  rtcp_write_pli(c, pli);
  rtcp_write_fir(c, fir);
  const std::vector<TwccStatus> st = {{7, true, 64'250}, {8, false, 0}, {9, true, 64'750}, {10, true, 200'000}};
  twcc_write(c, 0x11, 0x22, 3, st);
  auto items = rtcp_read(c);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 6u);  // SDES and REMB are left out
  EXPECT_EQ(std::get<ReceiverReport>((*items)[0]), rr);
  EXPECT_EQ(std::get<SenderReport>((*items)[1]), sr);
  EXPECT_EQ(std::get<Nack>((*items)[2]), nack);
  EXPECT_EQ(std::get<Pli>((*items)[3]), pli);
  EXPECT_EQ(std::get<Fir>((*items)[4]), fir);
  const auto& fb = std::get<TransportFeedback>((*items)[5]);
  EXPECT_EQ(fb.base_sequence, 7);
  EXPECT_EQ(fb.feedback_count, 3);
  EXPECT_EQ(fb.statuses, st);
}

TEST(Rtcp, NackListsFoldIntoPidAndBitmask) {
  std::vector<uint8_t> c;
  rtcp_write_nack(c, {1, 2, {10, 11, 26, 27}});
  // 10 with 11 and 26 in its mask, then 27 on its own.
  EXPECT_EQ(c.size(), 12u + 8u);
  auto items = rtcp_read(c);
  ASSERT_TRUE(items);
  EXPECT_EQ(std::get<Nack>(items->front()).lost, (std::vector<uint16_t>{10, 11, 26, 27}));
}

TEST(Twcc, ReadsEveryChunkKindAndLargeDeltas) {
  // Run-length chunks (14 received small, 3 lost), a 1-bit vector and a
  // 2-bit vector with a large negative delta.
  std::vector<TwccStatus> st;
  int64_t t = 128'000;
  for (uint16_t i = 0; i < 14; ++i) st.push_back({uint16_t(65530 + i), true, t += 250});
  for (int i = 0; i < 3; ++i) st.push_back({uint16_t(65530 + st.size()), false, 0});
  st.push_back({uint16_t(65530 + st.size()), true, t -= 5'000});
  st.push_back({uint16_t(65530 + st.size()), true, t += 100'000});
  std::vector<uint8_t> c;
  twcc_write(c, 1, 2, 0, st);
  auto items = rtcp_read(c);
  ASSERT_TRUE(items);
  EXPECT_EQ(std::get<TransportFeedback>(items->front()).statuses, st);

  // A hand-made body: one run-length chunk of 3 small deltas and a
  // one-bit vector chunk.
  const std::vector<uint8_t> body = {0, 0, 0, 1,    0,    0,    0,    2, 0, 5, 0, 5, 0,
                                     0, 1, 9, 0x20, 0x03, 0xA0, 0x00, 4, 4, 4, 4, 4};
  auto fb = twcc_read_body(body);
  ASSERT_TRUE(fb);
  ASSERT_EQ(fb->statuses.size(), 5u);
  EXPECT_EQ(fb->reference_us, 64'000);
  EXPECT_TRUE(fb->statuses[3].received);
  EXPECT_FALSE(fb->statuses[4].received);
  EXPECT_EQ(fb->statuses[3].arrival_us, 64'000 + 4 * 1000);
}

TEST(Rtcp, RefusesMalformedPackets) {
  std::vector<uint8_t> ok;
  rtcp_write_pli(ok, {1, 2});
  ASSERT_TRUE(rtcp_read(ok));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> twcc;
  twcc_write(twcc, 1, 2, 0, std::vector<TwccStatus>{{1, true, 0}, {2, true, 250}});
  std::vector<Case> cases = {
      {"empty", {}},
      {"version 0", {0x01, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}},
      {"length past the end", {0x81, 206, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2}},
      {"a second packet cut short",
       [&] {
         auto b = ok;
         b.insert(b.end(), {0x81, 206, 0});
         return b;
       }()},
      {"SR shorter than its sender info", {0x80, 200, 0, 1, 0, 0, 0, 1}},
      {"RR blocks past the end", {0x82, 201, 0, 1, 0, 0, 0, 1}},
      {"NACK without FCI alignment", {0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 0, 0}},
      {"padding count too large", {0xA1, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 40}},
      {"TWCC deltas missing",
       [&] {
         auto b = twcc;
         b.resize(b.size() - 4);
         b[3] = uint8_t(b.size() / 4 - 1);
         b[0] &= ~0x20;
         return b;
       }()},
      {"TWCC with no statuses", {0x8F, 205, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"TWCC claiming too many statuses",
       {0x8F, 205, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0x1F, 0xFF, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_FALSE(rtcp_read(c.bytes)) << c.what;
}

}  // namespace
}  // namespace quelt::rtc
