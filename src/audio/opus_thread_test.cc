#include "audio/opus_thread.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <thread>

#include "proto/framing.h"

namespace quelt {
namespace {

std::vector<uint8_t> pcm_packet(uint32_t seq, uint64_t ts, uint8_t channels, size_t frames, double freq = 440,
                                uint8_t type = 5) {
  Bytes p = proto_packet_header(static_cast<DatagramKind>(type), seq, ts, channels, frames * channels * 2);
  for (size_t i = 0; i < frames; ++i) {
    for (uint8_t c = 0; c < channels; ++c) {
      auto v =
          static_cast<int16_t>(8000 * std::sin(2 * M_PI * freq * (seq * frames + i) / 48000.0) * (c + 1) / channels);
      p.push_back(static_cast<uint8_t>(v & 0xFF));
      p.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
  }
  return p;
}

struct Collect {
  std::vector<AudioPacket> packets;
  AudioPacketSink sink() {
    return [this](AudioPacket p) { packets.push_back(std::move(p)); };
  }
};

TEST(OpusAudioEncoder, TwoChunksMakeOneTenMillisecondFrame) {
  auto enc = OpusAudioEncoder::make();
  ASSERT_TRUE(enc) << enc.message();
  Collect out;
  for (uint32_t s = 0; s < 4; ++s) (*enc)->encode_packets(pcm_packet(s, 1000 + 5000 * s, 2, 240), out.sink());
  ASSERT_EQ(out.packets.size(), 2u);
  auto a = proto_packet_header_read(out.packets[0].view());
  auto b = proto_packet_header_read(out.packets[1].view());
  EXPECT_EQ(a->type, 7);
  EXPECT_EQ(a->channels, 2);
  EXPECT_EQ(a->sequence, 0u);
  EXPECT_EQ(b->sequence, 1u);
  EXPECT_EQ(a->timestamp, 1000u);
  EXPECT_EQ(b->timestamp, 11000u);
  EXPECT_GE(out.packets[0].view().size(), 17u);
  EXPECT_LE(out.packets[0].view().size(), 16u + 1275u);
  // The payload is one Opus packet of 480 samples per channel.
  EXPECT_EQ(opus_packet_get_nb_samples(out.packets[0].view().data() + 16,
                                       static_cast<opus_int32>(out.packets[0].view().size() - 16), 48000),
            480);
}

TEST(OpusAudioEncoder, SequenceHoleThrowsAwayThePartialFrame) {
  auto enc = OpusAudioEncoder::make();
  ASSERT_TRUE(enc);
  Collect out;
  (*enc)->encode_packets(pcm_packet(7, 70000, 2, 240), out.sink());
  (*enc)->encode_packets(pcm_packet(8, 75000, 2, 240), out.sink());
  ASSERT_EQ(out.packets.size(), 1u);
  (*enc)->encode_packets(pcm_packet(9, 80000, 2, 240), out.sink());  // half a frame waits
  EXPECT_EQ((*enc)->buffered_values(), 480u);
  (*enc)->encode_packets(pcm_packet(11, 90000, 2, 240), out.sink());  // 10 is missing
  EXPECT_EQ((*enc)->buffered_values(), 480u);
  (*enc)->encode_packets(pcm_packet(12, 95000, 2, 240), out.sink());
  ASSERT_EQ(out.packets.size(), 2u);
  EXPECT_EQ(proto_packet_header_read(out.packets[1].view())->timestamp, 90000u);
  EXPECT_EQ(proto_packet_header_read(out.packets[1].view())->sequence, 1u);
}

TEST(OpusAudioEncoder, IgnoresOtherPacketsAndMixesChannels) {
  auto enc = OpusAudioEncoder::make();
  ASSERT_TRUE(enc);
  Collect out;
  (*enc)->encode_packets(pcm_packet(0, 0, 2, 480, 440, 6), out.sink());
  (*enc)->encode_packets(pcm_packet(0, 0, 2, 480, 440, 7), out.sink());
  (*enc)->encode_packets(std::vector<uint8_t>(15, 5), out.sink());
  (*enc)->encode_packets(pcm_packet(0, 0, 0, 0), out.sink());
  EXPECT_TRUE(out.packets.empty());
  EXPECT_EQ((*enc)->buffered_values(), 0u);
  // Mono: 240 frames become 480 values; six channels contribute two each.
  (*enc)->encode_packets(pcm_packet(0, 0, 1, 240), out.sink());
  EXPECT_EQ((*enc)->buffered_values(), 480u);
  (*enc)->encode_packets(pcm_packet(1, 0, 6, 240), out.sink());
  EXPECT_EQ(out.packets.size(), 1u);
  EXPECT_EQ((*enc)->buffered_values(), 0u);
}

TEST(OpusThread, EncodesOnlyWhileSomeoneListens) {
  auto sender = AudioChannel::make(kAudioChannelCapacity);
  auto watcher = sender.subscribe();
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> listeners{0};
  std::thread t(opus_thread_main, sender.subscribe(), sender, std::cref(listeners), std::cref(stop));
  auto count_opus = [&](uint32_t first_seq, int packets) {
    int opus = 0;
    for (int i = 0; i < packets; ++i) {
      sender.send(
          AudioPacket{std::make_shared<const std::vector<uint8_t>>(pcm_packet(first_seq + i, 5000 * i, 2, 240))});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (;;) {
      auto r = watcher.try_recv();
      if (r.status == AudioChannel::Status::kEmpty) break;
      if (r.value && r.value->type() == 7) ++opus;
    }
    return opus;
  };
  EXPECT_EQ(count_opus(0, 10), 0);
  listeners.fetch_add(1);
  EXPECT_EQ(count_opus(10, 10), 5);
  listeners.fetch_sub(1);
  EXPECT_EQ(count_opus(20, 10), 0);
  stop = true;
  t.join();
}

}  // namespace
}  // namespace quelt
