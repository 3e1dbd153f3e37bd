#include "rate/pacer.h"

#include <gtest/gtest.h>

#include "proto/framing.h"
#include "rate/test_clock.h"

namespace quelt::rate {
namespace {

using testing::at_ms;

struct Rig {
  FlowMaskBoard board;
  int wakes = 0;
  VideoDemandMap demand{[this] { ++wakes; }};
  std::optional<VideoPacer> pacer;
  Rig() { pacer.emplace(board, 1, demand.link()); }
};

std::vector<Datagram> fragments(uint8_t stream, uint32_t seq, size_t count) {
  std::vector<Datagram> out;
  for (size_t i = 0; i < count; ++i) {
    Datagram d(100, 0);
    d[0] = 1;
    d[1] = uint8_t(stream << 4);
    d[2] = uint8_t(i);
    (void)seq;
    out.push_back(std::move(d));
  }
  return out;
}

TEST(VideoPacer, AckPacingPublishesItsWishAndWithdrawsIt) {
  Rig rig;
  auto& p = *rig.pacer;
  p.before_frame(true, 0, at_ms(0));
  EXPECT_TRUE(p.flow().ack_mode);
  p.after_frame(0, 1, 5000, at_ms(0));
  EXPECT_TRUE(p.tick_8ms_wanted());
  EXPECT_EQ(rig.board.recent_union(), 0b0001);
  p.on_ack(*ack_parse(ack_build(0, 1, 10)), at_ms(30));
  EXPECT_FALSE(p.tick_8ms_wanted());

  int ceiling_reads = 0;
  auto ceiling = [&] {
    ++ceiling_reads;
    return 20'000'000u;
  };
  EXPECT_EQ(p.tick_100ms(true, ceiling, at_ms(100)), AckTick::kPaced);
  ASSERT_TRUE(p.controller());
  EXPECT_EQ(p.controller()->max, 20'000'000);
  ASSERT_TRUE(p.published_demand());
  EXPECT_EQ(rig.demand.smallest(), p.published_demand());
  EXPECT_EQ(p.flow().target_bitrate, double(*p.published_demand()));
  p.tick_100ms(true, ceiling, at_ms(200));
  EXPECT_EQ(ceiling_reads, 1);

  EXPECT_EQ(p.tick_100ms(false, ceiling, at_ms(300)), AckTick::kIdle);
  EXPECT_FALSE(p.published_demand());
  EXPECT_EQ(rig.demand.size(), 0u);
}

TEST(VideoPacer, FallsBackToReportsWhenAcksStop) {
  Rig rig;
  auto& p = *rig.pacer;
  auto ceiling = [] { return 10'000'000u; };
  p.before_frame(true, 0, at_ms(0));
  p.after_frame(0, 1, 1000, at_ms(0));
  EXPECT_EQ(p.tick_100ms(true, ceiling, at_ms(100)), AckTick::kPaced);
  EXPECT_EQ(p.tick_100ms(true, ceiling, at_ms(14'999)), AckTick::kPaced);
  EXPECT_EQ(p.tick_100ms(true, ceiling, at_ms(15'000)), AckTick::kFellBack);
  EXPECT_FALSE(p.flow().ack_mode);
  EXPECT_EQ(rig.demand.size(), 0u);
}

TEST(VideoPacer, VideoOffEmptiesTheRecords) {
  Rig rig;
  auto& p = *rig.pacer;
  p.before_frame(false, 0, at_ms(0));
  p.after_frame(2, 1, 1000, at_ms(0));
  p.tick_8ms(12, 1000, true, at_ms(8));
  EXPECT_TRUE(p.tick_8ms_wanted());
  EXPECT_EQ(p.flow().transport_rtt_min.value, 12);
  p.tick_8ms(12, 1000, false, at_ms(16));
  EXPECT_FALSE(p.tick_8ms_wanted());
  EXPECT_EQ(rig.board.recent_union(), 0);
}

TEST(VideoPacer, ResendRequests) {
  Rig rig;
  auto& p = *rig.pacer;
  p.store_frame(1, 9, fragments(1, 9, 3), at_ms(0));
  const uint16_t two[] = {2};
  auto req = proto_retransmit_request_build(1, 9, two);

  auto a = p.on_resend_request(req, true, at_ms(10));
  ASSERT_EQ(a.kind, ResendAnswer::Kind::kResend);
  ASSERT_EQ(a.fragments.size(), 1u);
  EXPECT_EQ(a.fragments[0][1], 0x10 | kResentFlag);
  EXPECT_EQ(a.notice, proto_retransmit_request_build(1, 9, {}));

  // Without `nack`, or for a frame not stored: the 8-byte notice.
  auto off = p.on_resend_request(req, false, at_ms(20));
  EXPECT_EQ(off.kind, ResendAnswer::Kind::kUnavailable);
  EXPECT_EQ(off.notice.size(), 8u);
  auto gone = p.on_resend_request(proto_retransmit_request_build(1, 10, {}), true, at_ms(20));
  EXPECT_EQ(gone.kind, ResendAnswer::Kind::kUnavailable);
  EXPECT_EQ(gone.notice, proto_retransmit_request_build(1, 10, {}));

  // A count larger than the datagram holds is ignored.
  auto lying = req;
  lying[2] = 0xFF;
  EXPECT_EQ(p.on_resend_request(lying, true, at_ms(30)).kind, ResendAnswer::Kind::kIgnore);
  EXPECT_EQ(p.on_resend_request(std::span(req).first(7), true, at_ms(30)).kind, ResendAnswer::Kind::kIgnore);
}

TEST(VideoPacer, DroppingItWithdrawsMasksAndDemand) {
  Rig rig;
  rig.pacer->before_frame(true, 0, at_ms(0));
  rig.pacer->after_frame(3, 1, 1000, at_ms(0));
  rig.pacer->tick_100ms(
      true, [] { return 8'000'000u; }, at_ms(50));
  EXPECT_EQ(rig.board.sessions(), 1u);
  EXPECT_EQ(rig.demand.size(), 1u);
  rig.pacer.reset();
  EXPECT_EQ(rig.board.sessions(), 0u);
  EXPECT_EQ(rig.demand.size(), 0u);
  EXPECT_EQ(rig.board.recent_union(), 0);
}

}  // namespace
}  // namespace quelt::rate
