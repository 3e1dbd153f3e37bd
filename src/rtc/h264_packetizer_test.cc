#include "rtc/h264_packetizer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/h264_decoder.h"
#include "codec/soft_encoder.h"
#include "testmode/displays.h"

namespace quelt::rtc {
namespace {

std::vector<uint8_t> nal(uint8_t header, size_t size, uint8_t fill) {
  std::vector<uint8_t> n(size, fill);
  n[0] = header;
  return n;
}

std::vector<uint8_t> annexb(const std::vector<std::vector<uint8_t>>& nals) {
  std::vector<uint8_t> out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

std::vector<std::vector<uint8_t>> payloads(const PacketPlan& plan) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < plan.packets(); ++i) {
    std::vector<uint8_t> p(plan.payload_size(i));
    plan.write(i, p.data());
    out.push_back(std::move(p));
  }
  return out;
}

// Through the depacketizer with consecutive sequence numbers.
std::optional<std::vector<uint8_t>> round_trip(const std::vector<std::vector<uint8_t>>& ps, uint16_t first = 0) {
  H264Depacketizer d;
  std::optional<std::vector<uint8_t>> out;
  for (size_t i = 0; i < ps.size(); ++i) out = d.push(ps[i], uint16_t(first + i), 9000, i + 1 == ps.size());
  return out;
}

TEST(H264Packetizer, PicksTheModeByTheUnitsSizes) {
  const auto sps = nal(0x67, 20, 1), pps = nal(0x68, 6, 2), small = nal(0x65, 300, 3), big = nal(0x65, 3000, 4);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> nals;
    std::vector<uint8_t> first_types;  // the low five bits of each payload's first byte
  };
  const Case cases[] = {
      {"one small unit alone", {small}, {5}},
      {"parameter sets and a slice in one STAP-A", {sps, pps, small}, {kNalStapA}},
      {"a unit larger than a packet as FU-A", {big}, {kNalFuA, kNalFuA, kNalFuA}},
      {"parameter sets aggregated, then fragments", {sps, pps, big}, {kNalStapA, kNalFuA, kNalFuA, kNalFuA}},
  };
  for (const auto& c : cases) {
    const auto unit = annexb(c.nals);
    const auto plan = h264_packetize(unit, 1100);
    const auto ps = payloads(plan);
    ASSERT_EQ(ps.size(), c.first_types.size()) << c.what;
    for (size_t i = 0; i < ps.size(); ++i) {
      EXPECT_LE(ps[i].size(), 1100u) << c.what;
      EXPECT_EQ(ps[i][0] & 0x1F, c.first_types[i]) << c.what << " packet " << i;
    }
    EXPECT_EQ(round_trip(ps), unit) << c.what;
  }
}

TEST(H264Packetizer, FragmentsCarryStartEndAndTheUnitsHeader) {
  const auto big = nal(0x65, 2500, 9);  // NRI 3, IDR
  const auto ps = payloads(h264_packetize(annexb({big}), 1000));
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0][0], 0x7C);  // NRI kept, type 28
  EXPECT_EQ(ps[0][1], 0x85);  // start, IDR
  EXPECT_EQ(ps[1][1], 0x05);
  EXPECT_EQ(ps[2][1], 0x45);  // end
  // Near-equal fragments rather than two full ones and a crumb.
  EXPECT_LE(ps[0].size() - ps[2].size(), 1u);
}

TEST(H264Depacketizer, LosesOnlyTheUnitsWithGapsOrBrokenPayloads) {
  const auto unit = annexb({nal(0x65, 2500, 9)});
  const auto ps = payloads(h264_packetize(unit, 1000));
  H264Depacketizer d;
  // The middle fragment lost: no unit, and the next one comes through.
  EXPECT_FALSE(d.push(ps[0], 1, 100, false));
  EXPECT_FALSE(d.push(ps[2], 3, 100, true));
  EXPECT_EQ(d.lost_units(), 1u);
  auto ok = d.push(ps[0], 4, 200, false);
  ok = d.push(ps[1], 5, 200, false);
  ok = d.push(ps[2], 6, 200, true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, unit);
  // Malformed payloads: empty, a STAP-A size past the end, FU-A too short,
  // type 0.
  const std::vector<std::vector<uint8_t>> bad = {{}, {24, 0, 9, 1}, {28, 0x85}, {0x00, 1}};
  uint16_t seq = 7;
  for (const auto& b : bad) {
    ++seq;
    EXPECT_FALSE(d.push(b, seq, 300u + seq, true)) << int(b.empty() ? -1 : b[0]);
  }
}

// The packetizer's output decodes bit for bit like the encoder's own.
TEST(H264Packetizer, OpenH264FramesDecodeTheSameAfterTheRoundTrip) {
  auto enc = SoftEncoder::create(640, 360, 30, 2'000'000, 1.0);
  ASSERT_TRUE(enc.ok()) << enc.message();
  auto direct = H264Decoder::create();
  auto via_rtp = H264Decoder::create();
  ASSERT_TRUE(direct.ok() && via_rtp.ok());
  H264Depacketizer d;
  uint16_t seq = 65530;  // through the wrap
  size_t compared = 0;
  for (uint64_t i = 0; i < 12; ++i) {
    const CapturedFrame f = testmode_draw_frame(0, 640, 360, i);
    auto unit = (*enc)->encode(f, i == 0);
    ASSERT_TRUE(unit.ok()) << unit.message();
    if (!*unit) continue;
    const auto& bytes = (*unit)->bytes;
    const auto ps = payloads(h264_packetize(bytes, 1150));
    std::optional<std::vector<uint8_t>> back;
    for (size_t k = 0; k < ps.size(); ++k) back = d.push(ps[k], seq++, uint32_t(i * 3000), k + 1 == ps.size());
    ASSERT_TRUE(back) << "frame " << i;
    auto a = (*direct)->decode(bytes);
    auto b = (*via_rtp)->decode(*back);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a->has_value(), b->has_value());
    if (!*a) continue;
    EXPECT_EQ((*a)->y, (*b)->y) << "frame " << i;
    EXPECT_EQ((*a)->u, (*b)->u);
    EXPECT_EQ((*a)->v, (*b)->v);
    ++compared;
  }
  EXPECT_GE(compared, 10u);
}

}  // namespace
}  // namespace quelt::rtc
