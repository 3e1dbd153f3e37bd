// System sound and the virtual microphone against a PulseAudio server of the
// test's own: a tone played into the default output comes back out of the
// host's Opus packets; the capture follows a new default output, refuses the
// virtual microphone's own output and survives the server going away; the
// virtual microphone's source, recorded with parec, carries what a viewer
// pushed.

#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/capture.h"
#include "audio/mic.h"
#include "audio/mic_install.h"
#include "audio/opus_thread.h"
#include "platform/process.h"
#include "proto/framing.h"
#include "sound/pulse_tools.h"
#include "sound/tone.h"
#include "testing/log_capture.h"
#include "testing/pulse_server.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using testing::find_tone;
using testing::PulseServer;

using testing::run;

void pactl(std::vector<std::string> args) {
  auto out = run("pactl", args);
  ASSERT_TRUE(out.success()) << out.err;
}

// Every packet of the channel, drained continuously so nothing lags.
class Collector {
 public:
  explicit Collector(AudioChannel::Sender& sender) : rx_(sender.subscribe()), thread_([this] { loop(); }) {}
  ~Collector() {
    stop_ = true;
    thread_.join();
  }
  std::vector<AudioPacket> take() {
    std::lock_guard lock(mu_);
    return std::exchange(packets_, {});
  }
  size_t count(uint8_t type) {
    std::lock_guard lock(mu_);
    return std::count_if(packets_.begin(), packets_.end(), [&](const AudioPacket& p) { return p.type() == type; });
  }
  uint64_t lagged() const { return lagged_; }

 private:
  void loop() {
    while (!stop_) {
      auto r = rx_.recv_for(50ms);
      if (r.status == AudioChannel::Status::kLagged) lagged_ += r.missed;
      if (r.value) {
        std::lock_guard lock(mu_);
        packets_.push_back(std::move(*r.value));
      }
    }
  }
  AudioChannel::Receiver rx_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<AudioPacket> packets_;
  std::atomic<uint64_t> lagged_{0};
  std::thread thread_;
};

// The left channel of the Opus packets, decoded in order.
std::vector<float> decode_opus(const std::vector<AudioPacket>& packets) {
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  EXPECT_EQ(err, OPUS_OK);
  std::vector<float> left;
  std::vector<float> pcm(2 * 5760);
  std::optional<uint32_t> expected;
  for (const auto& p : packets) {
    if (p.type() != AudioPacket::kOpus) continue;
    auto h = proto_packet_header_read(p.view());
    // Packets the collector missed on a busy machine are concealed, as a
    // viewer would; a few at most.
    if (expected && h->sequence != *expected) {
      uint32_t missing = h->sequence - *expected;
      EXPECT_LT(missing, 50u);
      for (uint32_t k = 0; k < std::min(missing, 50u); ++k) {
        int n = opus_decode_float(dec, nullptr, 0, pcm.data(), 480, 0);
        for (int i = 0; i < n; ++i) left.push_back(pcm[2 * i]);
      }
    }
    expected = h->sequence + 1;
    auto v = p.view().subspan(16);
    int n = opus_decode_float(dec, v.data(), static_cast<opus_int32>(v.size()), pcm.data(), 5760, 0);
    EXPECT_EQ(n, 480);
    for (int i = 0; i < n; ++i) left.push_back(pcm[2 * i]);
  }
  opus_decoder_destroy(dec);
  return left;
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

struct Threads {
  AudioChannel::Sender sender = AudioChannel::make(kAudioChannelCapacity);
  std::atomic<bool> stop{false};
  SoundProblem problem;
  std::atomic<uint32_t> listeners{0};
  std::thread opus;
  std::thread capture;
  void start(bool with_opus) {
    if (with_opus) {
      opus = std::thread(opus_thread_main, sender.subscribe(), sender, std::cref(listeners), std::cref(stop));
    }
    capture = std::thread([this] { audio_capture_thread(sender, problem, stop); });
  }
  ~Threads() {
    stop = true;
    if (opus.joinable()) opus.join();
    if (capture.joinable()) capture.join();
  }
};

TEST(SoundCapture, ToneInTheDefaultOutputComesBackAsOpusAndFollowsANewDefault) {
  PulseServer server;
  REQUIRE_PULSE(server);
  testing::LogCapture log;
  {
    Threads t;
    Collector got(t.sender);
    t.listeners.fetch_add(1);
    t.start(true);
    ASSERT_TRUE(wait_for([&] { return got.count(AudioPacket::kOpus) > 10; }, 10s)) << "no sound captured";

    // 1 kHz at -12 dBFS, 44.1 kHz: the server converts to what we asked for.
    auto wav = server.dir() / "tone1.wav";
    testing::write_sine_wav(wav, 1000, 0.25, 44100, 2, 1.5);
    auto played = run("paplay", {wav.string()});
    ASSERT_TRUE(played.success()) << played.err;
    std::this_thread::sleep_for(300ms);
    auto first = got.take();
    auto tone = find_tone(decode_opus(first), 48000);
    ASSERT_TRUE(tone) << "no tone in " << first.size() << " packets";
    EXPECT_NEAR(tone->hz, 1000, 10);
    EXPECT_NEAR(tone->rms_dbfs, testing::sine_rms_dbfs(0.25), 3.0);
    EXPECT_GT(tone->seconds, 1.2);

    // A second output becomes the default: capture moves over to it.
    pactl({"load-module", "module-null-sink", "sink_name=other",
           "sink_properties='device.description=\"Other Speakers\"'"});
    pactl({"set-default-sink", "other"});
    std::this_thread::sleep_for(2500ms);
    auto wav2 = server.dir() / "tone2.wav";
    testing::write_sine_wav(wav2, 660, 0.5, 48000, 1, 1.0);
    played = run("paplay", {wav2.string()});
    ASSERT_TRUE(played.success()) << played.err;
    std::this_thread::sleep_for(300ms);
    auto second = got.take();
    tone = find_tone(decode_opus(second), 48000);
    ASSERT_TRUE(tone);
    EXPECT_NEAR(tone->hz, 660, 7);
    // Mono is heard on both sides at its own level.
    EXPECT_NEAR(tone->rms_dbfs, testing::sine_rms_dbfs(0.5), 3.0);

    // PCM sequence numbers went on across the reopening, never back to 0.
    std::optional<uint32_t> last;
    for (const auto& p : second) {
      if (p.type() != AudioPacket::kPcm) continue;
      uint32_t s = proto_packet_header_read(p.view())->sequence;
      if (last) {
        EXPECT_GT(s, *last);
      }
      last = s;
    }
    t.listeners.fetch_sub(1);
  }
  auto text = log.text();
  EXPECT_NE(text.find("info audio: recording Test Speakers (48000 Hz, 2 ch, float)"), std::string::npos) << text;
  EXPECT_NE(text.find("info audio: the default output changed"), std::string::npos) << text;
  EXPECT_NE(text.find("info audio: recording Other Speakers (48000 Hz, 2 ch, float)"), std::string::npos) << text;
}

TEST(SoundCapture, RefusesTheOwnMicrophoneAndOutlivesTheServer) {
  PulseServer server;
  REQUIRE_PULSE(server);
  testing::LogCapture log;
  double outage_cpu = 0;
  {
    Threads t;
    Collector got(t.sender);
    t.start(false);
    ASSERT_TRUE(wait_for([&] { return got.count(AudioPacket::kPcm) > 10; }, 10s));
    EXPECT_EQ(t.problem.now(), std::nullopt);

    pactl({"load-module", "module-null-sink", "sink_name=own",
           "sink_properties='device.description=\"Speakers (Quelt Microphone)\"'"});
    pactl({"set-default-sink", "own"});
    ASSERT_TRUE(wait_for([&] { return t.problem.now().has_value(); }, 4s));
    EXPECT_EQ(t.problem.now(), "no sound output (only Quelt Microphone's feed)");
    pactl({"set-default-sink", "speakers"});
    ASSERT_TRUE(wait_for([&] { return !t.problem.now().has_value(); }, 5s));

    // The server goes away: the capture says why, waits, and never spins.
    server.stop();
    ASSERT_TRUE(wait_for([&] { return t.problem.now().has_value(); }, 3s));
    got.take();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(3s);
    getrusage(RUSAGE_SELF, &after);
    auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    outage_cpu = secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) - secs(before.ru_stime);
    EXPECT_EQ(got.count(AudioPacket::kPcm), 0u);
    EXPECT_EQ(t.problem.now()->rfind("no sound output: couldn't reach the sound server", 0), 0u) << *t.problem.now();

    // A fresh server: capture comes back by itself.
    ASSERT_TRUE(server.start()) << server.reason();
    ASSERT_TRUE(wait_for([&] { return got.count(AudioPacket::kPcm) > 10; }, 6s));
    EXPECT_EQ(t.problem.now(), std::nullopt);
  }
  EXPECT_LT(outage_cpu, 0.5);
  auto text = log.text();
  size_t warnings = 0;
  for (size_t at = text.find("warning audio: "); at != std::string::npos; at = text.find("warning audio: ", at + 1)) {
    ++warnings;
  }
  // The own microphone once, the server's end and the first refusal: each text once.
  EXPECT_GE(warnings, 2u) << text;
  EXPECT_LE(warnings, 4u) << text;
  EXPECT_NE(text.find("warning audio: no sound output (only Quelt Microphone's feed); trying again"), std::string::npos)
      << text;
}

// The sound server forgets its modules when it restarts (a log-out, a
// crash): a microphone installed once is set up again at the host's start,
// and one never installed isn't.
TEST(VirtualMicrophone, AnInstalledMicrophoneComesBackAfterTheSoundServerRestarts) {
  PulseServer server;
  REQUIRE_PULSE(server);
  testing::TempDir config;
  testing::ScopedEnv config_env("QUELT_CONFIG_DIR", config.path().string());
  testing::LogCapture log;
  mic_restore_installed();
  EXPECT_FALSE(mic_find_virtual_cable()) << "never installed, never set up";
  ASSERT_TRUE(mic_install());
  ASSERT_TRUE(mic_find_virtual_cable());
  server.stop();
  ASSERT_TRUE(server.start());
  EXPECT_FALSE(mic_find_virtual_cable());
  mic_restore_installed();
  auto cable = mic_find_virtual_cable();
  ASSERT_TRUE(cable);
  EXPECT_EQ(cable->apps_name, "Microphone (Quelt Microphone)");
  EXPECT_NE(log.text().find("info microphone: set up again on the sound server (it was installed before)"),
            std::string::npos)
      << log.text();
  // There already: nothing more is loaded.
  const auto modules = run("pactl", {"list", "short", "modules"}).out;
  mic_restore_installed();
  EXPECT_EQ(run("pactl", {"list", "short", "modules"}).out, modules);
}

TEST(VirtualMicrophone, InstallsAndCarriesTheViewersSamplesToItsSource) {
  PulseServer server;
  REQUIRE_PULSE(server);
  testing::TempDir config;
  testing::ScopedEnv config_env("QUELT_CONFIG_DIR", config.path().string());
  testing::LogCapture log;
  EXPECT_FALSE(mic_find_virtual_cable());
  auto installed = mic_install();
  ASSERT_TRUE(installed) << installed.message();
  EXPECT_EQ(*installed,
            "Installed Quelt Microphone: while a viewer's mic is on, apps here can pick \"Microphone (Quelt "
            "Microphone)\".");
  auto cable = mic_find_virtual_cable();
  ASSERT_TRUE(cable);
  EXPECT_EQ(cable->name, "Speakers (Quelt Microphone)");
  EXPECT_EQ(cable->apps_name, "Microphone (Quelt Microphone)");
  auto again = mic_install();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again,
            "The microphone is ready: while a viewer's mic is on, apps here can pick \"Microphone (Quelt "
            "Microphone)\".");
  auto sources = run("pactl", {"list", "short", "sources"});
  EXPECT_NE(sources.out.find("quelt_mic\t"), std::string::npos) << sources.out;

  // An app records the microphone while a viewer speaks into it.
  ProcessOutput recorded;
  std::thread app([&] {
    recorded = run(
        "parec", {"--device=quelt_mic", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20"},
        // Long enough to hold the whole tone after the waits below, however long a busy machine makes them.
        9000ms);
  });
  // The app is recording once its stream shows on the server.
  ASSERT_TRUE(wait_for([] { return !run("pactl", {"list", "short", "source-outputs"}).out.empty(); }, 5s));
  MicPlayer player;
  SessionMic session;
  player.set_active(session, true);
  EXPECT_TRUE(session.on && session.shared->load());
  ASSERT_TRUE(wait_for([&] { return player.playing(); }, 1s));
  std::this_thread::sleep_for(300ms);
  // 2 s of 880 Hz at -6 dBFS from a stereo viewer, in 10 ms packets at their own pace.
  auto next = std::chrono::steady_clock::now();
  for (uint32_t k = 0; k < 200; ++k) {
    Bytes p = proto_packet_header(DatagramKind::kMicPcm, k, 0, 2, 480 * 4);
    for (uint32_t i = 0; i < 480; ++i) {
      auto v = static_cast<int16_t>(0.5 * 32767 * std::sin(2 * M_PI * 880 * (k * 480 + i) / 48000.0));
      for (int c = 0; c < 2; ++c) {
        p.push_back(static_cast<uint8_t>(v & 0xFF));
        p.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      }
    }
    player.push_samples(p.data(), p.size());
    EXPECT_LE(player.queue_length(), kMicQueueLimit);
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
  app.join();
  player.set_active(session, false);
  EXPECT_FALSE(session.on || session.shared->load());
  EXPECT_FALSE(player.playing());
  std::this_thread::sleep_for(200ms);  // the thread sees its stop flag within 50 ms

  ASSERT_TRUE(recorded.timed_out);
  std::vector<float> samples;
  for (size_t i = 0; i + 1 < recorded.out.size(); i += 2) {
    auto v =
        static_cast<int16_t>(static_cast<uint8_t>(recorded.out[i]) | static_cast<uint8_t>(recorded.out[i + 1]) << 8);
    samples.push_back(v / 32768.0f);
  }
  auto tone = find_tone(samples, 48000);
  ASSERT_TRUE(tone) << samples.size() << " samples recorded";
  EXPECT_NEAR(tone->hz, 880, 9);
  EXPECT_NEAR(tone->rms_dbfs, testing::sine_rms_dbfs(0.5), 3.0);
  // A timer-driven null output on a busy machine may start late or stall for
  // a moment; what matters is that the viewer's tone is what apps record.
  EXPECT_GT(tone->seconds, 0.3);
  auto text = log.text();
  EXPECT_NE(text.find("info microphone: playing into Speakers (Quelt Microphone) (48000 Hz, 1 ch, 16-bit); apps pick "
                      "\"Microphone (Quelt Microphone)\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("info microphone: off"), std::string::npos) << text;
}

TEST(VirtualMicrophone, WithoutACableTheThreadRetriesQuietly) {
  PulseServer server;
  REQUIRE_PULSE(server);
  testing::ScopedEnv override_env("QUELT_MIC_DEVICE", "No Such Device");
  testing::LogCapture log;
  MicPlayer player;
  SessionMic session;
  player.set_active(session, true);
  // Samples pushed while no cable plays are queued within the limit, never more.
  std::vector<int16_t> values(4800, 1000);
  Bytes p = proto_packet_header(DatagramKind::kMicPcm, 0, 0, 1, values.size() * 2);
  for (int16_t v : values) {
    p.push_back(static_cast<uint8_t>(v & 0xFF));
    p.push_back(static_cast<uint8_t>(v >> 8));
  }
  for (int i = 0; i < 20; ++i) {
    player.push_samples(p.data(), p.size());
    EXPECT_LE(player.queue_length(), kMicQueueLimit);
  }
  std::this_thread::sleep_for(2500ms);
  player.set_active(session, false);
  std::this_thread::sleep_for(1200ms);  // past the retry pause, so the thread has ended
  auto text = log.text();
  size_t warnings = 0;
  for (size_t at = text.find("warning microphone: no virtual cable"); at != std::string::npos;
       at = text.find("warning microphone: no virtual cable", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << text;
}

}  // namespace
}  // namespace quelt
