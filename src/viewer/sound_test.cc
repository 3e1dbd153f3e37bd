#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <thread>

#include "proto/framing.h"
#include "testing/log_capture.h"
#include "testing/pulse_server.h"
#include "testing/temp_dir.h"
#include "viewer/sound_mic.h"
#include "viewer/sound_player.h"
#include "viewer/sound_queue.h"

namespace quelt::viewer {
namespace {

using namespace std::chrono_literals;

TEST(SoundQueue, TrimsABacklogToTheNewestThirtyMilliseconds) {
  SoundQueue q;
  std::vector<int16_t> a(11000, 1);
  sound_queue_push(q, a, 2);
  EXPECT_EQ(q.samples.size(), 11000u);
  std::vector<int16_t> b(600);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>(i);
  sound_queue_push(q, b, 2);
  ASSERT_EQ(q.samples.size(), kSoundQueueKeep);
  EXPECT_EQ(q.samples.back(), 599 / 32768.0f);
  // Mono goes to both sides; a trailing partial frame and channels past two are ignored.
  SoundQueue m;
  std::vector<int16_t> mono{100, -200};
  sound_queue_push(m, mono, 0);
  EXPECT_EQ(m.samples, (std::deque<float>{100 / 32768.0f, 100 / 32768.0f, -200 / 32768.0f, -200 / 32768.0f}));
  SoundQueue six;
  std::vector<int16_t> s6{1, 2, 3, 4, 5, 6, 7};
  sound_queue_push(six, s6, 6);
  EXPECT_EQ(six.samples, (std::deque<float>{1 / 32768.0f, 2 / 32768.0f}));
}

TEST(SoundOutput, StartsAtThirtyMillisecondsAndMapsChannels) {
  SoundQueue q;
  SoundOutputState st;
  st.channels = 6;
  std::vector<float> out(6 * 100, -1.0f);
  std::vector<int16_t> some(2000, 1000);
  sound_queue_push(q, some, 2);
  const uint64_t before = viewer_audio_frames_played().load();
  sound_output_fill(q, st, 1.0f, out.data(), 100);
  EXPECT_FALSE(q.playing);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  std::vector<int16_t> lr;
  for (int i = 0; i < 1000; ++i) lr.insert(lr.end(), {8192, -16384});
  sound_queue_push(q, lr, 2);
  sound_output_fill(q, st, 0.5f, out.data(), 100);
  EXPECT_TRUE(q.playing);
  EXPECT_EQ(viewer_audio_frames_played().load() - before, 100u);
  EXPECT_EQ(q.samples.size(), 4000u - 200u);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(out[c], c % 2 == 0 ? 0.5f * 1000 / 32768.0f : 0.5f * 1000 / 32768.0f);
  // Muted: zeros, yet the queue drains and frames count.
  st.muted = true;
  sound_output_fill(q, st, 1.0f, out.data(), 100);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(viewer_audio_frames_played().load() - before, 200u);
  // Below 4 samples: silence and playback stops until 2880 wait again.
  SoundQueue tiny;
  tiny.playing = true;
  tiny.samples = {0.5f, 0.5f};
  SoundOutputState s2;
  std::vector<float> two(2);
  sound_output_fill(tiny, s2, 1.0f, two.data(), 1);
  EXPECT_FALSE(tiny.playing);
  EXPECT_EQ(two[0], 0.0f);
  EXPECT_EQ(sound_volume_from_percent(150), 1.0f);
  EXPECT_EQ(sound_volume_from_percent(-3), 0.0f);
  EXPECT_EQ(sound_volume_from_percent(25), 0.25f);
}

TEST(MicPacketizer, ResamplesToFortyEightKilohertzInNumberedPackets) {
  std::vector<std::vector<uint8_t>> sent;
  MicPacketizer p(2, 44100, [&](std::vector<uint8_t> d) { sent.push_back(std::move(d)); });
  std::vector<float> in(2 * 4410);
  for (size_t i = 0; i < 4410; ++i) {
    in[2 * i] = 0.5f;  // the stereo mean is 0.25
    in[2 * i + 1] = 0.0f;
  }
  p.push(in.data(), 4410);  // 100 ms at 44.1 kHz: 4800 samples at 48 kHz
  ASSERT_EQ(sent.size(), 20u);
  for (uint32_t k = 0; k < sent.size(); ++k) {
    ASSERT_EQ(sent[k].size(), 496u);
    auto h = proto_packet_header_read(sent[k]);
    EXPECT_EQ(h->type, 6);
    EXPECT_EQ(h->channels, 1);
    EXPECT_EQ(h->sequence, k);
  }
  auto v = static_cast<int16_t>(sent[5][16] | sent[5][17] << 8);
  EXPECT_EQ(v, static_cast<int16_t>(0.25f * 32767.0f));
}

TEST(SoundPlayer, MutedPlayerDecodesOpusAndConcealmentAndCountsFrames) {
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  auto player = SoundPlayer::make([] { return 1.0f; });
  ASSERT_TRUE(player) << player.message();
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
  std::vector<int16_t> pcm(960);
  std::vector<uint8_t> out(1275);
  const uint64_t before = viewer_audio_frames_played().load();
  for (int k = 0; k < 50; ++k) {
    for (int i = 0; i < 480; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * (k * 480 + i) / 48000.0));
    int n = opus_encode(enc, pcm.data(), 480, out.data(), 1275);
    ASSERT_GT(n, 0);
    (*player)->opus(std::span<const uint8_t>(out.data(), static_cast<size_t>(n)));
    if (k == 10) (*player)->opus({});  // a lost packet: concealment, not an error
    std::this_thread::sleep_for(10ms);
  }
  opus_encoder_destroy(enc);
  std::this_thread::sleep_for(100ms);
  // About half a second came out of the null output.
  EXPECT_GT(viewer_audio_frames_played().load() - before, 4800u);
  std::lock_guard lock((*player)->queue().mutex);
  EXPECT_LE((*player)->queue().samples.size(), kSoundQueueCap);
}

// Without a sound server the host's sound goes nowhere: the log says so,
// once, and the session goes on.
TEST(SoundPlayer, WithoutASoundServerItSaysTheSoundIsntPlayed) {
  testing::TempDir nowhere;
  testing::ScopedEnv no_server("PULSE_SERVER", "unix:" + (nowhere.path() / "none").string());
  testing::ScopedEnv unmute("QUELT_VIEWER_MUTE", std::nullopt);
  testing::LogCapture log;
  auto player = SoundPlayer::make([] { return 1.0f; });
  ASSERT_TRUE(player) << player.message();
  const std::string text = log.text();
  EXPECT_NE(text.find("warning viewer audio: no sound output here ("), std::string::npos) << text;
  EXPECT_NE(text.find("); the computer's sound isn't played"), std::string::npos) << text;
}

TEST(SoundPlayer, PlaysOnTheDefaultOutputAndTheMicrophoneRecordsTheDefaultInput) {
  testing::PulseServer server;
  if (!server.running()) GTEST_SKIP() << server.reason();
  testing::ScopedEnv unmute("QUELT_VIEWER_MUTE", std::nullopt);
  // The server's default input is the null output's monitor: what the player
  // plays comes back through the microphone.
  std::mutex mu;
  std::vector<std::vector<uint8_t>> packets;
  auto mic = viewer_mic_start([&](std::vector<uint8_t> d) {
    std::lock_guard lock(mu);
    packets.push_back(std::move(d));
  });
  ASSERT_TRUE(mic) << mic.message();
  auto player = SoundPlayer::make([] { return 1.0f; });
  ASSERT_TRUE(player) << player.message();
  const uint64_t before = viewer_audio_frames_played().load();
  auto next = std::chrono::steady_clock::now();
  std::vector<int16_t> pcm(480);
  // 3 s of 1 kHz, raw mono in 10 ms packets. A timer-driven null output
  // that was idle may take a second or more to start taking a new stream.
  for (int k = 0; k < 300; ++k) {
    for (int i = 0; i < 480; ++i) pcm[i] = int16_t(16000 * std::sin(2 * M_PI * 1000 * (k * 480 + i) / 48000.0));
    (*player)->pcm(pcm, 1);
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(300ms);
  player->reset();
  mic->reset();
  EXPECT_GT(viewer_audio_frames_played().load() - before, 24000u);
  std::lock_guard lock(mu);
  ASSERT_GT(packets.size(), 20u);
  int16_t peak = 0;
  for (size_t k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(proto_packet_header_read(packets[k])->sequence, k);
    for (size_t i = 16; i + 1 < packets[k].size(); i += 2) {
      peak = std::max<int16_t>(peak, static_cast<int16_t>(packets[k][i] | packets[k][i + 1] << 8));
    }
  }
  EXPECT_NEAR(peak, 16000, 1600);
}

}  // namespace
}  // namespace quelt::viewer
