#include "audio/mic.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "proto/framing.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt {
namespace {

std::vector<uint8_t> mic_packet(uint8_t channels, const std::vector<int16_t>& values, uint8_t type = 6) {
  Bytes p = proto_packet_header(static_cast<DatagramKind>(type), 0, 0, channels, values.size() * 2);
  for (int16_t v : values) {
    p.push_back(static_cast<uint8_t>(v & 0xFF));
    p.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  return p;
}

TEST(MicPacket, MonoStereoAndIgnoredPackets) {
  auto p = mic_packet(2, {100, -101, -2, -1});
  auto s = mic_packet_samples(p.data(), p.size());
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (std::vector<int16_t>{0, -1}));
  p = mic_packet(1, {5, 6, 7});
  EXPECT_EQ(*mic_packet_samples(p.data(), p.size()), (std::vector<int16_t>{5, 6, 7}));
  const std::vector<std::vector<uint8_t>> ignored = {
      mic_packet(3, {1, 2, 3}), mic_packet(1, {1}, 5),       mic_packet(2, {1, 2, 3}),
      mic_packet(0, {}),        std::vector<uint8_t>(15, 6),
  };
  for (const auto& q : ignored) EXPECT_FALSE(mic_packet_samples(q.data(), q.size()));
  p = mic_packet(2, {1, 2});
  p.push_back(9);  // an odd byte
  EXPECT_FALSE(mic_packet_samples(p.data(), p.size()));
}

TEST(MicQueue, BurstIsTrimmedToTheNewestFortyMilliseconds) {
  std::deque<int16_t> q;
  std::vector<int16_t> burst(9600);  // 200 ms
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<int16_t>(i % 30000);
  mic_queue_extend(q, burst);
  ASSERT_EQ(q.size(), kMicQueueKeep);
  EXPECT_EQ(q.front(), burst[burst.size() - kMicQueueKeep]);
  EXPECT_EQ(q.back(), burst.back());
  std::deque<int16_t> small;
  mic_queue_extend(small, std::vector<int16_t>(kMicQueueLimit, 1));
  EXPECT_EQ(small.size(), kMicQueueLimit);  // exactly 120 ms stays
}

TEST(MicQueue, TakeStepsByTheDeviceRateAndPlaysSilencePastTheEnd) {
  std::deque<int16_t> q;
  for (int i = 0; i < 100; ++i) q.push_back(static_cast<int16_t>(i * 100));
  double pos = 0;
  EXPECT_EQ(mic_queue_frames(q, pos, 48000), 100u);
  EXPECT_EQ(mic_queue_frames(q, 0.5, 24000), 49u);
  std::vector<float> out;
  mic_queue_take(q, pos, 44100, out, 10);
  ASSERT_EQ(out.size(), 10u);
  const double step = 48000.0 / 44100.0;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], static_cast<float>(static_cast<int>(i * step) * 100) / 32768.0f);
  EXPECT_EQ(q.size(), 100u - static_cast<size_t>(10 * step));
  EXPECT_NEAR(pos, 10 * step - static_cast<int>(10 * step), 1e-9);
  // Past the end: silence, and the position starts afresh.
  mic_queue_take(q, pos, 48000, out, 200);
  EXPECT_EQ(out.back(), 0.0f);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(pos, 0.0);
}

TEST(MicDevice, PrioritiesNamesAndOverride) {
  EXPECT_EQ(mic_match_device(std::nullopt, "Speakers (Quelt Microphone)"), 0);
  EXPECT_EQ(mic_match_device(std::nullopt, "Microphone (Quelt Microphone)"), std::nullopt);
  EXPECT_EQ(mic_match_device(std::nullopt, "CABLE Input (Virtual Cable)"), 1);
  EXPECT_EQ(mic_match_device(std::nullopt, "CABLE-A Input (Cable A)"), 2);
  EXPECT_EQ(mic_match_device(std::nullopt, "Line 1 (Virtual Audio Cable)"), 3);
  EXPECT_EQ(mic_match_device(std::nullopt, "Speakers (Realtek)"), std::nullopt);
  EXPECT_EQ(mic_apps_name("CABLE-A Input (Cable A)"), "CABLE-A Output");
  EXPECT_EQ(mic_apps_name("CABLE Input (Virtual Cable)"), "CABLE Output");
  EXPECT_EQ(mic_apps_name("Speakers (Quelt Microphone)"), "Microphone (Quelt Microphone)");
  EXPECT_EQ(mic_apps_name("Line 1 (Virtual Audio Cable)"), "Line 1 (Virtual Audio Cable)");
  EXPECT_EQ(device_base_name("  CABLE Input   (x) (y)"), "CABLE Input");
  std::vector<std::string> names{"Speakers (Realtek)", "CABLE Input (Virtual Cable)", "Speakers (Quelt Microphone)"};
  EXPECT_EQ(mic_choose_device(names, std::nullopt), 2u);
  EXPECT_EQ(mic_choose_device(names, std::string("Speakers")), 0u);
  EXPECT_EQ(mic_choose_device(names, std::string("speakers")), std::nullopt);  // case matters
  EXPECT_EQ(mic_choose_device({"A", "B"}, std::nullopt), std::nullopt);
}

TEST(MicTestMode, RecordsPacketLengthsAndStartsNothing) {
  const quelt::testing::ScopedTestMode test_mode;
  MicPlayer player;
  SessionMic a, b;
  player.set_active(a, true);
  player.set_active(b, true);
  EXPECT_TRUE(a.on && a.shared->load() && b.on);
  EXPECT_FALSE(player.playing());
  auto p = mic_packet(1, std::vector<int16_t>(480, 3));
  player.push_samples(p.data(), p.size());
  auto records = testmode_records("mic");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), 16 + 960);
  EXPECT_EQ(player.queue_length(), 0u);
  player.set_active(a, false);
  player.set_active(b, false);
  EXPECT_FALSE(a.on || a.shared->load() || b.on);
}

}  // namespace
}  // namespace quelt
