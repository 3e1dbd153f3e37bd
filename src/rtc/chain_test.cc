#include "rtc/chain.h"

#include <gtest/gtest.h>

#include "rtc/rtc_clock_testing.h"
#include "rtc/rtcp.h"
#include "rtc/track_packetizer.h"

namespace quelt::rtc {
namespace {

using testing::at_ms;
using testing::kT0;

struct Sink : PacketSink {
  void send_rtp(const OutPacket& p) override { rtp.push_back(p); }
  void send_rtcp(std::span<const uint8_t> c) override { rtcp.emplace_back(c.begin(), c.end()); }
  std::vector<OutPacket> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
};

constexpr uint32_t kSsrc = 0x1111, kRtxSsrc = 0x2222;

struct Fixture {
  Sink sink;
  RemoteBitrateCell cell = std::make_shared<BitrateCell>();
  Chain chain{sink, cell, kT0};
  TrackPacketizer track{kSsrc, 100, 5000, {9, 4}, "0"};
  std::vector<KeyframeRequestKind> keyframes;
  Fixture() {
    ChainTrack t;
    t.ssrc = kSsrc;
    t.rtx = {kRtxSsrc, 7, {9, 4}, "0"};
    t.rtx_payload_types = {{116, 117}};
    t.cname = "quelt";
    t.on_keyframe_request = [this](KeyframeRequestKind k) { keyframes.push_back(k); };
    chain.add_track(std::move(t));
  }
  void write_frame(size_t bytes, Instant now) {
    std::vector<uint8_t> unit = {0, 0, 0, 1, 0x65};
    unit.resize(4 + bytes, 0x42);
    for (auto& p : track.packetize(unit, std::chrono::microseconds(16667), 116)) chain.write(std::move(p), now);
  }
};

TEST(TrackPacketizer, PacketsWithEveryExtensionLeaveRoomForRtxAndCarryAZeroPlayoutDelay) {
  TrackPacketizer track{kSsrc, 1, 0, {9, 4, 5}, "0"};
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x65};
  unit.resize(20'000, 0x42);
  const auto packets = track.packetize(unit, std::chrono::microseconds(16667), 116);
  ASSERT_GT(packets.size(), 10u);
  for (const auto& p : packets) {
    EXPECT_LE(p.size() + 2, kMaxRtpPacket);
    auto v = rtp_read(*p.bytes, {9, 4, 5});
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->playout_delay);
    EXPECT_EQ(v->playout_delay->max, 0);
    EXPECT_EQ(v->mid, "0");
  }
}

TEST(TrackPacketizer, EachPictureIsStampedAtItsCaptureTime) {
  // Captures at 0, 20, 33.334 and 50.001 ms, each written with its gap since the
  // one before (the first with a made-up one): the timestamps are the
  // captures at 90 kHz, not the previous gap's.
  TrackPacketizer track{kSsrc, 1, 4'294'965'000u, {9, 4}, "0"};
  const std::vector<std::pair<int64_t, uint32_t>> pictures = {
      {16'667, 0}, {20'000, 1'800}, {13'334, 3'000}, {16'667, 4'500}};
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x65};
  unit.resize(3'000, 0x42);
  for (const auto& [gap_us, ticks] : pictures) {
    const auto packets = track.packetize(unit, std::chrono::microseconds(gap_us), 116);
    ASSERT_GT(packets.size(), 1u);
    for (const auto& p : packets) {
      auto v = rtp_read(*p.bytes, {9, 4});
      ASSERT_TRUE(v);
      EXPECT_EQ(v->header.timestamp, uint32_t(4'294'965'000u + ticks)) << "gap " << gap_us;  // wraps past 2^32
    }
  }
}

TEST(Chain, TheStagesRunInTheOrderOfTheirPositions) {
  const auto stages = Chain::stages();
  const std::vector<int> positions = {1000, 2000, 3000, 4000, 7000, 8000, 10000, 11000, 14000};
  ASSERT_EQ(stages.size(), positions.size());
  for (size_t i = 0; i < stages.size(); ++i) EXPECT_EQ(stages[i].position, positions[i]) << stages[i].name;
}

TEST(Chain, PacketsLeaveNumberedAndPacedAtTwiceTheTarget) {
  Fixture f;
  EXPECT_EQ(f.chain.pacer().rate(), 10'000'000);
  EXPECT_EQ(f.cell->get(), 5'000'000);
  f.write_frame(3000, at_ms(0));
  ASSERT_EQ(f.sink.rtp.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.sink.rtp[i].transport_sequence, i + 1);
    EXPECT_EQ(f.sink.rtp[i].sequence, 100 + i);
    EXPECT_NE(f.sink.rtp[i].twcc_offset, 0);
  }
  EXPECT_TRUE(f.sink.rtp.back().marker);
  // A large burst is held back by the budget and let out by the ticks.
  f.write_frame(400'000, at_ms(1));
  const size_t right_away = f.sink.rtp.size();
  EXPECT_LT(right_away, 3u + 340u);
  for (int t = 5; t <= 400; t += 5) f.chain.tick(at_ms(t));
  EXPECT_GT(f.sink.rtp.size(), right_away);
  EXPECT_EQ(f.chain.pacer().queued(), 0u);
}

TEST(Chain, NacksAreAnsweredOnRtxOnceAndUnknownOnesIgnored) {
  Fixture f;
  f.write_frame(3000, at_ms(0));
  const OutPacket lost = f.sink.rtp[1];
  std::vector<uint8_t> c;
  rtcp_write_nack(c, {0x99, kSsrc, {lost.sequence, 40000}});
  f.chain.on_rtcp(c, at_ms(50));
  ASSERT_EQ(f.sink.rtp.size(), 4u);
  const OutPacket& rtx = f.sink.rtp[3];
  EXPECT_EQ(rtx.ssrc, kRtxSsrc);
  EXPECT_EQ(rtx.payload_type, 117);
  EXPECT_EQ(rtx.sequence, 7);
  EXPECT_TRUE(rtx.retransmission);
  EXPECT_EQ(rtx.transport_sequence, 4);
  auto v = rtp_read(*rtx.bytes, {9, 4});
  ASSERT_TRUE(v);
  ASSERT_GE(v->payload.size(), 2u);
  EXPECT_EQ(get_u16(v->payload.data()), lost.sequence);
  EXPECT_TRUE(std::equal(v->payload.begin() + 2, v->payload.end(), lost.bytes->begin() + lost.payload_offset));
  // Asked again at once: not resent; 100 ms later: resent.
  f.chain.on_rtcp(c, at_ms(60));
  EXPECT_EQ(f.sink.rtp.size(), 4u);
  f.chain.on_rtcp(c, at_ms(160));
  EXPECT_EQ(f.sink.rtp.size(), 5u);
  EXPECT_EQ(f.chain.retransmissions(), 2u);
}

TEST(Chain, ANackStormCostsAtMostThePacersBudget) {
  Fixture f;
  for (int i = 0; i < 40; ++i) f.write_frame(100'000, at_ms(i));
  for (int t = 0; t < 20'000; t += 5) f.chain.tick(at_ms(100 + t));
  const size_t sent = f.sink.rtp.size();
  Nack storm{0x99, kSsrc, {}};
  for (uint16_t s = 100; s < uint16_t(100 + 4096); ++s) storm.lost.push_back(s);
  std::vector<uint8_t> c;
  rtcp_write_nack(c, storm);
  f.chain.on_rtcp(c, at_ms(30'000));
  f.chain.tick(at_ms(30'000));
  uint64_t rtx_bits = 0;
  for (size_t i = sent; i < f.sink.rtp.size(); ++i) rtx_bits += f.sink.rtp[i].size() * 8;
  EXPECT_GT(rtx_bits, 0u);
  EXPECT_LE(rtx_bits, 1'000'000u + 12'000u);
  // What waits in the pacer is bounded by the budget as well.
  EXPECT_LE(f.chain.retransmissions(), 2 * (1'000'000u / (1000 * 8)) + 2);
}

TEST(Chain, PliAndFirReachTheTracksFeedbackReader) {
  Fixture f;
  std::vector<uint8_t> c;
  rtcp_write_pli(c, {0x99, kSsrc});
  rtcp_write_pli(c, {0x99, 0xDEAD});
  rtcp_write_fir(c, {0x99, {{kSsrc, 1}}});
  f.chain.on_rtcp(c, at_ms(0));
  EXPECT_EQ(f.keyframes, (std::vector<KeyframeRequestKind>{KeyframeRequestKind::kPli, KeyframeRequestKind::kFir}));
}

TEST(Chain, TransportFeedbackMovesTheCellAndThePacerFollows) {
  Fixture f;
  // A second of video at about 8 Mb/s, every packet fed back as arrived.
  uint16_t next_feedback = 1;
  int64_t arrival = 0;
  for (int t = 0; t < 3000; t += 10) {
    f.write_frame(10'000, at_ms(t));
    f.chain.tick(at_ms(t));
    if (t % 100 == 90) {
      std::vector<TwccStatus> st;
      for (const auto& p : f.sink.rtp) {
        if (p.transport_sequence >= next_feedback) st.push_back({p.transport_sequence, true, arrival += 1000});
      }
      if (st.empty()) continue;
      next_feedback = uint16_t(st.back().sequence + 1);
      std::vector<uint8_t> c;
      twcc_write(c, 0x99, kSsrc, 0, st);
      f.chain.on_rtcp(c, at_ms(t));
    }
  }
  EXPECT_NE(f.cell->get(), 5'000'000);
  EXPECT_DOUBLE_EQ(f.chain.pacer().rate(), 2 * f.cell->get());
}

TEST(Chain, SenderReportsEverySecondAndDroppedPacketsNeverReachTheWire) {
  Fixture f;
  f.chain.set_drop_hook([](const OutPacket& p) { return p.sequence == 101; });
  f.write_frame(3000, at_ms(0));
  ASSERT_EQ(f.sink.rtp.size(), 2u);
  EXPECT_EQ(f.sink.rtp[1].sequence, 102);
  EXPECT_EQ(f.sink.rtp[1].transport_sequence, 3);  // the dropped one was numbered
  f.chain.tick(at_ms(500));
  EXPECT_TRUE(f.sink.rtcp.empty());
  f.chain.tick(at_ms(1000));
  ASSERT_EQ(f.sink.rtcp.size(), 1u);
  auto items = rtcp_read(f.sink.rtcp[0]);
  ASSERT_TRUE(items);
  const auto& sr = std::get<SenderReport>(items->front());
  EXPECT_EQ(sr.ssrc, kSsrc);
  EXPECT_EQ(sr.packets, 3u);
  // Unreadable RTCP is counted and changes nothing.
  f.chain.on_rtcp(std::vector<uint8_t>{1, 2, 3}, at_ms(1001));
  EXPECT_EQ(f.chain.rtcp_unreadable(), 1u);
}

}  // namespace
}  // namespace quelt::rtc
