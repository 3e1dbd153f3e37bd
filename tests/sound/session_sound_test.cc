// Sound over real viewer sessions on loopback, against a PulseAudio server of
// the test's own: a tone played into the default output reaches each viewer
// as the packets it asked for (Opus or raw), the Opus encoder works only
// while someone listens, and a viewer's microphone datagrams are what apps
// record from the virtual microphone, only while that viewer's mic is on.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/capture.h"
#include "audio/mic.h"
#include "audio/mic_install.h"
#include "audio/opus_thread.h"
#include "platform/process.h"
#include "proto/framing.h"
#include "session/counters.h"
#include "session/session_testing.h"
#include "sound/pulse_tools.h"
#include "sound/tone.h"
#include "testing/pulse_server.h"

namespace quelt::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using quelt::testing::find_tone;
using quelt::testing::PulseServer;
using testing::SessionHarness;

using quelt::testing::run;

wt::Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The host's sound: capture of the default output and the Opus encoder, on
// one channel that the sessions subscribe to.
struct HostSound {
  AudioChannel::Sender sender = AudioChannel::make(kAudioChannelCapacity);
  std::atomic<bool> stop{false};
  SoundProblem problem;
  // The host's counts, which its sessions change and its Opus thread reads.
  std::shared_ptr<HostCounts> counts = host_counts_make();
  std::thread opus;
  std::thread capture;
  HostSound() {
    opus =
        std::thread(opus_thread_main, sender.subscribe(), sender, std::cref(counts->opus_listeners), std::cref(stop));
    capture = std::thread([this] { audio_capture_thread(sender, problem, stop); });
  }
  ~HostSound() {
    stop = true;
    opus.join();
    capture.join();
  }
};

// One viewer: its session, its control stream and what it received.
struct Viewer {
  std::optional<wt::Session> session;
  std::optional<wt::BidiStream> control;
  std::atomic<size_t> received{0};
  std::vector<std::vector<uint8_t>> datagrams;
};

wt::Task<bool> join(SessionHarness& h, Viewer& v, std::string_view hello_extra) {
  auto s = co_await wt::connect(h.io(), h.client());
  if (!s) co_return false;
  auto control = co_await testing::open_control(*s, testing::kOwnerToken, hello_extra);
  if (!control) co_return false;
  v.session = *s;
  v.control = std::move(*control);
  co_return true;
}

wt::Task<bool> say(Viewer& v, std::string json) {
  auto sent = co_await control_send_text(v.control->send, json);
  co_return static_cast<bool>(sent);
}

// Keeps every datagram until `stop` (datagrams flow all the time: the
// capture records silence too).
wt::Task<void> collect(Viewer& v, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    auto d = co_await v.session->recv_datagram();
    if (!d) co_return;
    v.datagrams.push_back(std::move(*d));
    v.received.fetch_add(1);
  }
}

size_t count_kind(const Viewer& v, uint8_t kind) {
  return static_cast<size_t>(
      std::count_if(v.datagrams.begin(), v.datagrams.end(), [&](const auto& d) { return !d.empty() && d[0] == kind; }));
}

// The left channel, decoded in sequence order; a missed packet is concealed.
std::vector<float> left_channel(const std::vector<std::vector<uint8_t>>& datagrams, uint8_t kind) {
  std::vector<float> left;
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  EXPECT_EQ(err, OPUS_OK);
  std::vector<float> pcm(2 * 5760);
  std::optional<uint32_t> expected;
  for (const auto& d : datagrams) {
    if (d.empty() || d[0] != kind) continue;
    auto h = proto_packet_header_read(d);
    EXPECT_TRUE(h);
    if (!h) continue;
    auto payload = std::span<const uint8_t>(d).subspan(16);
    if (kind == AudioPacket::kOpus) {
      if (expected && h->sequence != *expected) {
        const uint32_t missing = std::min<uint32_t>(h->sequence - *expected, 50);
        for (uint32_t k = 0; k < missing; ++k) {
          int n = opus_decode_float(dec, nullptr, 0, pcm.data(), 480, 0);
          for (int i = 0; i < n; ++i) left.push_back(pcm[2 * i]);
        }
      }
      int n = opus_decode_float(dec, payload.data(), static_cast<opus_int32>(payload.size()), pcm.data(), 5760, 0);
      EXPECT_EQ(n, 480);
      for (int i = 0; i < n; ++i) left.push_back(pcm[2 * i]);
    } else {
      for (size_t i = 0; i + 3 < payload.size(); i += 4) {
        auto v = static_cast<int16_t>(payload[i] | payload[i + 1] << 8);
        left.push_back(v / 32768.0f);
      }
    }
    expected = h->sequence + 1;
  }
  opus_decoder_destroy(dec);
  return left;
}

// Viewers here send no datagrams for a while; the quiet limit is not what is tested.
SessionTimings patient() {
  SessionTimings t;
  t.quiet_limit = 120s;
  return t;
}

TEST(SessionSound, EachViewerHearsTheToneInTheKindItTakesAndOpusRunsOnlyWhileSomeoneListens) {
  PulseServer server;
  REQUIRE_PULSE(server);
  HostSound host;
  SessionHarness h(patient(), 4, {}, [&](SessionServices& s) {
    s.audio = host.sender;
    s.counts = host.counts;
  });
  auto& listeners = host.counts->opus_listeners;
  const uint32_t listeners_before = listeners.load();
  Viewer opus_viewer, raw_viewer;
  ASSERT_TRUE(h.run(join(h, opus_viewer, R"(,"codecs":["opus"])")));
  ASSERT_TRUE(h.run(join(h, raw_viewer, "")));
  ASSERT_TRUE(SessionHarness::wait_until([&] { return h.list().size() == 2; }));

  // Welcomed but not asking for sound: nothing arrives, nothing is encoded.
  std::atomic<bool> stop{false};
  auto quiet = asio::co_spawn(h.io(), collect(opus_viewer, stop), asio::use_future);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(opus_viewer.received.load(), 0u);
  EXPECT_EQ(listeners.load(), listeners_before);
  {
    auto rx = host.sender.subscribe();
    std::this_thread::sleep_for(300ms);
    size_t opus_packets = 0;
    for (auto r = rx.try_recv(); r.status != AudioChannel::Status::kEmpty; r = rx.try_recv()) {
      if (r.value && r.value->type() == AudioPacket::kOpus) ++opus_packets;
    }
    EXPECT_EQ(opus_packets, 0u);
  }

  ASSERT_TRUE(h.run(say(opus_viewer, R"({"t":"audio","on":true})")));
  ASSERT_TRUE(h.run(say(raw_viewer, R"({"t":"audio","on":true})")));
  auto raw = asio::co_spawn(h.io(), collect(raw_viewer, stop), asio::use_future);
  ASSERT_TRUE(SessionHarness::wait_until([&] {
    return opus_viewer.received.load() > 10 && raw_viewer.received.load() > 10;
  })) << opus_viewer.received.load()
      << " / " << raw_viewer.received.load();
  EXPECT_EQ(listeners.load(), listeners_before + 1);  // the raw viewer needs no encoder

  // 1 kHz at -12 dBFS into the default output.
  auto wav = server.dir() / "tone.wav";
  quelt::testing::write_sine_wav(wav, 1000, 0.25, 48000, 2, 1.5);
  auto played = run("paplay", {wav.string()});
  ASSERT_TRUE(played.success()) << played.err;
  std::this_thread::sleep_for(400ms);
  stop = true;
  ASSERT_EQ(quiet.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(raw.wait_for(5s), std::future_status::ready);

  // Each viewer got only its own kind.
  EXPECT_EQ(count_kind(opus_viewer, AudioPacket::kPcm), 0u);
  EXPECT_EQ(count_kind(raw_viewer, AudioPacket::kOpus), 0u);
  for (const auto* v : {&opus_viewer, &raw_viewer}) {
    const uint8_t kind = v == &opus_viewer ? AudioPacket::kOpus : AudioPacket::kPcm;
    EXPECT_EQ(count_kind(*v, kind), v->datagrams.size());
    auto tone = find_tone(left_channel(v->datagrams, kind), 48000);
    ASSERT_TRUE(tone) << "no tone in " << v->datagrams.size() << " datagrams of kind " << int(kind);
    EXPECT_NEAR(tone->hz, 1000, 10);
    EXPECT_NEAR(tone->rms_dbfs, quelt::testing::sine_rms_dbfs(0.25), 3.0);
    EXPECT_GT(tone->seconds, 1.2);
  }

  // Sound off: the encoder's count comes back; the session's end takes the rest.
  ASSERT_TRUE(h.run(say(opus_viewer, R"({"t":"audio","on":false})")));
  EXPECT_TRUE(SessionHarness::wait_until([&] { return listeners.load() == listeners_before; }));
  ASSERT_TRUE(h.run(say(opus_viewer, R"({"t":"audio","on":true})")));
  EXPECT_TRUE(SessionHarness::wait_until([&] { return listeners.load() == listeners_before + 1; }));
  opus_viewer.session->close(0, "done");
  raw_viewer.session->close(0, "done");
  EXPECT_TRUE(SessionHarness::wait_until([&] { return web_sessions_running() == 0; }));
  EXPECT_EQ(listeners.load(), listeners_before);
}

// Kind-6 datagrams of a sine, 10 ms each, on the clock as a microphone
// sends them: a late wake-up catches up instead of stretching the sound into
// gaps the player must fill with silence.
wt::Task<void> speak(Viewer& v, double hz, int packets) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < packets; ++k) {
    Bytes p = proto_packet_header(DatagramKind::kMicPcm, static_cast<uint32_t>(k), 0, 1, 480 * 2);
    for (int i = 0; i < 480; ++i) {
      auto s = static_cast<int16_t>(0.5 * 32767 * std::sin(2 * M_PI * hz * (k * 480 + i) / 48000.0));
      p.push_back(static_cast<uint8_t>(s & 0xFF));
      p.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    (void)v.session->send_datagram(p);
    const auto due = start + (k + 1) * 10ms;
    const auto now = std::chrono::steady_clock::now();
    if (due > now) co_await sleep_for(std::chrono::ceil<std::chrono::milliseconds>(due - now));
  }
}

// What an app records from the virtual microphone while `during` runs.
std::vector<float> record_mic(const std::function<void()>& during) {
  ProcessOutput recorded;
  std::thread app([&] {
    recorded = run(
        "parec", {"--device=quelt_mic", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20"},
        2500ms);
  });
  EXPECT_TRUE(SessionHarness::wait_until(
      [] {
        return !run("pactl", {"list", "short", "source-outputs"}).out.empty();
      },
      5s));
  during();
  app.join();
  EXPECT_TRUE(recorded.timed_out);
  std::vector<float> samples;
  for (size_t i = 0; i + 1 < recorded.out.size(); i += 2) {
    auto v =
        static_cast<int16_t>(static_cast<uint8_t>(recorded.out[i]) | static_cast<uint8_t>(recorded.out[i + 1]) << 8);
    samples.push_back(v / 32768.0f);
  }
  return samples;
}

TEST(SessionMicrophone, OnlyAViewerWhoseMicIsOnIsHeardInTheVirtualMicrophone) {
  PulseServer server;
  REQUIRE_PULSE(server);
  // The installation is remembered in the configuration folder: one of the test's own.
  quelt::testing::TempDir config;
  quelt::testing::ScopedEnv config_env("QUELT_CONFIG_DIR", config.path().string());
  auto installed = mic_install();
  ASSERT_TRUE(installed) << installed.message();
  SessionHarness h(patient());
  Viewer speaker, other;
  ASSERT_TRUE(h.run(join(h, speaker, "")));
  ASSERT_TRUE(h.run(join(h, other, "")));
  ASSERT_TRUE(SessionHarness::wait_until([&] { return h.list().size() == 2; }));
  ASSERT_TRUE(h.run(say(speaker, R"({"t":"mic","on":true})")));
  MicPlayer& player = *h.services().mic_player;
  ASSERT_TRUE(SessionHarness::wait_until([&] { return player.playing(); }));

  // The other viewer's mic is off: its datagrams are dropped though the
  // microphone plays.
  auto unheard = record_mic([&] { h.run(speak(other, 660, 150)); });
  EXPECT_FALSE(find_tone(unheard, 48000)) << unheard.size() << " samples";

  auto heard = record_mic([&] { h.run(speak(speaker, 880, 150)); });
  auto tone = find_tone(heard, 48000);
  ASSERT_TRUE(tone) << heard.size() << " samples";
  EXPECT_NEAR(tone->hz, 880, 9);
  EXPECT_NEAR(tone->rms_dbfs, quelt::testing::sine_rms_dbfs(0.5), 3.0);
  EXPECT_GT(tone->seconds, 0.3);

  // Mic off stops the playback; so does the session's end for a mic left on.
  ASSERT_TRUE(h.run(say(speaker, R"({"t":"mic","on":false})")));
  EXPECT_TRUE(SessionHarness::wait_until([&] { return !player.playing(); }));
  ASSERT_TRUE(h.run(say(other, R"({"t":"mic","on":true})")));
  ASSERT_TRUE(SessionHarness::wait_until([&] { return player.playing(); }));
  other.session->close(0, "done");
  EXPECT_TRUE(SessionHarness::wait_until([&] { return !player.playing(); }));
  speaker.session->close(0, "done");
  EXPECT_TRUE(SessionHarness::wait_until([] { return web_sessions_running() == 0; }));
}

wt::Task<bool> say_on(wt::BidiStream& control, std::string json) {
  auto sent = co_await testing::send(control, std::move(json));
  co_return static_cast<bool>(sent);
}

// The owner is offered the microphone's installation while it is missing;
// asking for it loads it on the sound server and the session says when it
// is ready; a viewer who comes later is offered the microphone itself.
TEST(SessionMicrophone, TheOwnerInstallsItFromTheViewerAndLaterWelcomesOfferIt) {
  PulseServer server;
  REQUIRE_PULSE(server);
  quelt::testing::ScopedEnv no_override("QUELT_MIC_DEVICE", std::nullopt);
  SessionHarness h(patient());
  auto features_of = [](const std::vector<messages::ServerMsg>& got) {
    return std::get<messages::server::Welcome>(got.back()).features;
  };
  auto first = h.run(testing::got(testing::join(h)));
  ASSERT_TRUE(first) << first.message();
  auto welcome = h.run(testing::got(testing::until<messages::server::Welcome>(first->control)));
  ASSERT_TRUE(welcome) << welcome.message();
  EXPECT_FALSE(features_of(*welcome).mic);
  EXPECT_TRUE(features_of(*welcome).mic_install);

  ASSERT_TRUE(h.run(say_on(first->control, R"({"t":"micInstall"})")));
  auto answered = h.run(testing::got(testing::until<messages::server::MicReady>(first->control)));
  ASSERT_TRUE(answered) << answered.message();
  bool noticed = false;
  for (const auto& m : *answered) {
    if (const auto* n = std::get_if<messages::server::Notice>(&m)) {
      noticed = n->msg ==
                "Installed Quelt Microphone: while a viewer's mic is on, apps here can pick \"Microphone (Quelt "
                "Microphone)\".";
    }
    EXPECT_FALSE(std::holds_alternative<messages::server::Error>(m));
  }
  EXPECT_TRUE(noticed);
  EXPECT_NE(run("pactl", {"list", "short", "sources"}).out.find("quelt_mic"), std::string::npos);

  auto later = h.run(testing::got(testing::join(h)));
  ASSERT_TRUE(later) << later.message();
  auto second = h.run(testing::got(testing::until<messages::server::Welcome>(later->control)));
  ASSERT_TRUE(second) << second.message();
  EXPECT_TRUE(features_of(*second).mic);
  EXPECT_FALSE(features_of(*second).mic_install);
}

}  // namespace
}  // namespace quelt::session
