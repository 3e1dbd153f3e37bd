// Whole sessions over loopback with our own client: the welcome, video after
// the first viewport, skipped undecodable messages, every gate's refusal and
// the clean-up however the session ends.
#include "session/control_loop.h"

#include <gtest/gtest.h>

#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "access/passes.h"
#include "audio/capture.h"
#include "base/base64.h"
#include "capture/video_state.h"
#include "push/store.h"
#include "rate/bitrate.h"
#include "remote/registry.h"
#include "session/loop_testing.h"
#include "session/media_video.h"
#include "session/session_testing.h"
#include "session/shared.h"
#include "session/side_tasks.h"
#include "session/viewer_state.h"
#include "session/welcome.h"
#include "state/connlog.h"
#include "state/once_values.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testmode/displays.h"
#include "testmode/pattern.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "video/video_services.h"
#include "viewer/assembler.h"
#include "viewer/decode.h"

// What the tests' coroutines hand back through the harness's `got`: named
// with linkage, as the frame its template makes of each needs wherever
// this file is compiled (GCC warns of one of a type without, once the
// file is part of a unity unit).
namespace quelt::session::control_loop_results {

struct FirstViewportSeen {
  viewer::PictureRef picture;
  bool keyframe = false;
  std::set<uint8_t> streams;
};

struct RecheckEnded {
  bool open_while_valid = false;
  wt::SessionClose close;
};

}  // namespace quelt::session::control_loop_results

namespace quelt::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using messages::ServerMsg;
using testing::SessionHarness;

using Adjust = std::function<void(SessionServices&)>;

// A capture backend over a desktop without displays: enough to count holds.
class NoDisplays : public CapturePlatform {
 public:
  Result<std::vector<OutputEntry>> list_outputs() override { return std::vector<OutputEntry>{}; }
  std::vector<MonitorEntry> list_monitors() override { return {}; }
  std::optional<WindowRect> window_bounds(uint32_t) override { return std::nullopt; }
  Result<std::vector<WindowEntry>> list_windows() override { return std::vector<WindowEntry>{}; }
};

// Shared by every counting capture, so that the holds of one test add up.
const std::shared_ptr<VideoGlobals>& hold_flags() {
  static const auto flags = [] {
    auto made = std::make_shared<VideoGlobals>();
    made->linger = 0ms;
    return made;
  }();
  return flags;
}
VideoGlobals& hold_globals() { return *hold_flags(); }

std::shared_ptr<VideoState> counting_capture() {
  DisplayThreadStarter threads;
  threads.encode = [](auto, auto, FrameSender, double, uint32_t) -> Result<void> { return {}; };
  threads.capture = [](uint64_t, std::string, auto, auto) -> Result<void> { return {}; };
  return std::make_shared<VideoState>(std::make_shared<NoDisplays>(), threads, FrameBroadcast::make(4), VideoOptions{},
                                      hold_flags());
}

const messages::server::Welcome* welcome_in(const std::vector<ServerMsg>& msgs) {
  for (const auto& m : msgs) {
    if (auto* w = std::get_if<messages::server::Welcome>(&m)) return w;
  }
  return nullptr;
}

TEST(Welcome, OwnerGetsAllPermissionsTheFeaturesTheDisplaysThenTheBitrateAndItsChats) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  auto displays = std::make_shared<TestDisplays>(TestSize{640, 360}, 30);
  ASSERT_TRUE(displays->open_capture(CaptureTarget::single(0)));
  rate::BitrateControl bitrate(
      6'000'000, [] { return rate::Clock::now(); }, false);
  SessionHarness h({}, 4, {}, [&](SessionServices& s) {
    s.video = displays;
    s.bitrate = &bitrate;
  });
  auto got = h.run(session::got([](SessionHarness& h) -> wt::Task<Result<std::vector<ServerMsg>>> {
    auto v = co_await join(h, R"(,"codecs":["HEVC","nack"])");
    if (!v) co_return v.error();
    auto msgs = co_await until<messages::ServerChat>(v->control);
    v->session.close(0, "done");
    co_return msgs;
  }(h)));
  ASSERT_TRUE(got) << got.message();
  ASSERT_EQ(got->size(), 3u) << texts(*got);
  const auto* w = welcome_in(*got);
  ASSERT_TRUE(w) << texts(*got);
  EXPECT_TRUE(std::holds_alternative<messages::server::Welcome>((*got)[0]));
  EXPECT_EQ(std::get<messages::server::Bitrate>((*got)[1]).bps, 6'000'000u);
  EXPECT_EQ(messages::server_msg_json((*got)[2]), R"({"t":"chats","op":"list","chats":[]})");
  EXPECT_EQ(w->perms, (messages::ViewerPerms{true, true, true, true}));
  EXPECT_FALSE(w->guest);
  EXPECT_TRUE(w->audio);
  EXPECT_EQ(w->host_os, "linux");
  EXPECT_EQ(w->codec, "h264");  // "HEVC" is not "hevc"
  ASSERT_EQ(w->displays.size(), 2u);
  EXPECT_EQ(w->displays[0].width, 640u);
  ASSERT_EQ(w->streams.size(), 1u);
  EXPECT_EQ(w->streams[0].id, 0u);
  EXPECT_FALSE(w->app);
  const auto& f = w->features;
  EXPECT_TRUE(f.viewer_typing_v1 && f.restart && f.record && f.nack && f.extend_ack && f.cursor);
  EXPECT_TRUE(f.mic_install);  // the owner, and no virtual microphone outside test mode
  EXPECT_FALSE(f.mic || f.gamepad || f.privacy || f.extend || f.fit || f.support || f.hevc);
  EXPECT_TRUE(f.windows && f.terminal && f.chats && f.browse && f.lossless);
  // The signing key's public point, made on first use.
  ASSERT_TRUE(f.push);
  EXPECT_EQ(base64::decode_url(*f.push).value_or("").size(), 65u);
  // The welcome's session number is the viewer's id in the list.
  EXPECT_TRUE(SessionHarness::wait_until([&] { return connlog_read(10).size() == 1; }));
  auto log = connlog_read(10);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].how, "token");
  EXPECT_EQ(log[0].device, "test viewer");
  EXPECT_EQ(log[0].peer, "127.0.0.1");
}

// A bridge's session path names the bridge and how its video goes; RTP
// carries no lossless crops, and only the bridge can stop its frames.
TEST(Welcome, ABridgedViewerIsOfferedLosslessOnlyWithoutRtpAndItsPauseReachesTheBridge) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  auto displays = std::make_shared<TestDisplays>(TestSize{640, 360}, 30);
  ASSERT_TRUE(displays->open_capture(CaptureTarget::single(0)));
  SessionHarness h({}, 4, {}, [&](SessionServices& s) { s.video = displays; });
  for (bool rtp : {false, true}) {
    auto peer = remote::remote_peer_register(h.io().get_executor());
    const std::string path =
        "/rtc?peer=192.0.2.7:4000&b=" + std::to_string(peer.id()) + (rtp ? "&video=rtp" : "") + "&k=" + bridge_key();
    auto got = h.run(session::got([](SessionHarness& h, std::string path,
                                     const remote::RemotePeerHandle& peer) -> wt::Task<Result<bool>> {
      auto v = co_await join(h, {}, path);
      if (!v) co_return v.error();
      auto msgs = co_await until<messages::server::Welcome>(v->control);
      if (!msgs) co_return msgs.error();
      const bool lossless = std::get<messages::server::Welcome>(msgs->back()).features.lossless;
      // The bridge hears the pause and the resume, in order.
      for (bool on : {false, true}) {
        if (auto sent = co_await send(v->control, on ? R"({"t":"video","on":true})" : R"({"t":"video","on":false})");
            !sent) {
          co_return sent.error();
        }
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
        for (int i = 0; i < 1000 && peer.video.get() != on; ++i) {
          t.expires_after(std::chrono::milliseconds(10));
          co_await t.async_wait(boost::asio::use_awaitable);
        }
        if (peer.video.get() != on) co_return make_error(on ? "never resumed" : "never paused");
      }
      v->session.close(0, "done");
      co_return lossless;
    }(h, path, peer)));
    ASSERT_TRUE(got) << rtp << ": " << got.message();
    EXPECT_EQ(*got, !rtp) << rtp;
  }
}

TEST(Welcome, AViewOnlyGuestIsWelcomedAsAGuestAndTheOwnersDevicesAreTold) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  quelt::testing::LogCapture log;
  spdlog::default_logger()->set_level(spdlog::level::debug);
  // The owner's device that wants activity notices; its endpoint is refused
  // before anything is sent, so nothing leaves this computer.
  push::PushStore store;
  push::Subscription phone;
  phone.endpoint = "https://push.test/owner";
  phone.device = "Owner phone";
  phone.owner = true;
  phone.kinds.activity = true;
  store.subscriptions = {phone};
  ASSERT_TRUE(push::push_store_save(store));
  SessionHarness h({}, 4, {}, view_only_guest());
  auto got = h.run(session::got([](SessionHarness& h) -> wt::Task<Result<std::vector<ServerMsg>>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    auto msgs = co_await until<messages::server::Welcome>(v->control);
    v->session.close(0, "done");
    co_return msgs;
  }(h)));
  ASSERT_TRUE(got) << got.message();
  const auto* w = welcome_in(*got);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->guest);
  EXPECT_EQ(w->perms, (messages::ViewerPerms{false, false, false, false}));
  EXPECT_FALSE(w->features.mic_install || w->features.chats || w->features.browse);
  EXPECT_EQ(push::push_store_load().subscriptions.at(0).unread, 1u);
  EXPECT_TRUE(SessionHarness::wait_until([&] {
    return log.text().find("push to Owner phone: unknown push service push.test") != std::string::npos;
  })) << log.text();
  EXPECT_TRUE(SessionHarness::wait_until([&] { return connlog_read(10).size() == 1; }));
  auto lines = connlog_read(10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].how, "guest");
  EXPECT_EQ(lines[0].detail, "view only, no files, no clipboard");
}

// The control stream's messages up to the terminal's exit.
wt::Task<Result<std::vector<ServerMsg>>> until_exit(wt::BidiStream& control) {
  std::vector<ServerMsg> out;
  for (;;) {
    auto m = co_await next_msg(control);
    if (!m) co_return m.error();
    out.push_back(*m);
    if (messages::server_msg_json(*m).find(R"("op":"exit")") != std::string::npos) co_return out;
  }
}

// The terminal's output, decoded, and its exit code.
std::pair<std::string, std::optional<int32_t>> terminal_seen(const std::vector<ServerMsg>& msgs) {
  std::string output;
  std::optional<int32_t> code;
  for (const auto& m : msgs) {
    const auto* t = std::get_if<messages::ServerTerm>(&m);
    if (!t) continue;
    if (const auto* o = std::get_if<messages::term::Output>(t)) {
      output += base64::decode_canonical(o->data).value_or("");
    }
    if (const auto* e = std::get_if<messages::term::Exit>(t)) code = e->code;
  }
  return {output, code};
}

TEST(ControlLoop, TheOwnersTerminalRunsAShellAndReportsItsExit) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  // A home of its own: the user's start-up files can't slow the shell down.
  quelt::testing::ScopedEnv home("HOME", dir.path().string());
  SessionHarness h;
  auto got = h.run(session::got([](SessionHarness& h) -> wt::Task<Result<std::vector<ServerMsg>>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    auto welcome = co_await until<messages::server::Welcome>(v->control);
    if (!welcome) co_return welcome.error();
    const std::string input = base64::encode("echo quelt-$((40+2)); exit 7\n");
    for (const std::string& m : {std::string(R"({"t":"term","op":"open","cols":80,"rows":24})"),
                                 R"({"t":"term","op":"input","data":")" + input + R"("})"}) {
      if (auto sent = co_await send(v->control, m); !sent) co_return sent.error();
    }
    auto out = co_await until_exit(v->control);
    v->session.close(0, "done");
    co_return out;
  }(h)));
  ASSERT_TRUE(got) << got.message();
  const auto [output, code] = terminal_seen(*got);
  EXPECT_NE(output.find("quelt-42"), std::string::npos) << output;
  EXPECT_EQ(code, std::optional<int32_t>(7));
}

// Keystrokes that arrive together, many frames in one packet, are read off
// the stream together: they still reach the shell one by one in the order
// typed, and the shell's output still comes before its exit.
TEST(ControlLoop, KeystrokesThatArriveTogetherReachTheShellInOrder) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  quelt::testing::ScopedEnv home("HOME", dir.path().string());
  SessionHarness h;
  // Typed in order, the line prints "order-42-abcdefghij"; any two
  // keystrokes swapped and it prints something else, or nothing.
  const std::string typed = "echo order-$((40+2))-abcdefghij; exit 3\n";
  auto got = h.run(session::got([](SessionHarness& h, std::string typed) -> wt::Task<Result<std::vector<ServerMsg>>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    auto welcome = co_await until<messages::server::Welcome>(v->control);
    if (!welcome) co_return welcome.error();
    // Temporaries stay out of co_await expressions: g++ 12 mishandles them.
    const std::string open = R"({"t":"term","op":"open","cols":80,"rows":24})";
    if (auto sent = co_await send(v->control, open); !sent) co_return sent.error();
    std::string frames;
    for (char c : typed) {
      const std::string m = R"({"t":"term","op":"input","data":")" + base64::encode(std::string(1, c)) + R"("})";
      if (auto framed = messages::control_frame_encode(m, frames); !framed) co_return framed.error();
    }
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(frames.data()), frames.size());
    if (auto sent = co_await v->control.send.write(bytes); !sent) co_return sent.error();
    auto out = co_await until_exit(v->control);
    v->session.close(0, "done");
    co_return out;
  }(h, typed)));
  ASSERT_TRUE(got) << got.message();
  const auto [output, code] = terminal_seen(*got);
  EXPECT_NE(output.find("order-42-abcdefghij\r\n"), std::string::npos) << output;
  EXPECT_EQ(code, std::optional<int32_t>(3));
}

TEST(ControlLoop, EachGateRefusesAViewOnlyGuestWithItsOwnText) {
  struct Row {
    const char* msg;
    std::vector<std::string> answer;  // as JSON; empty: nothing at all
  };
  const std::string owner = error_json("Only this computer's owner can do that.");
  const std::string view_only = error_json("This link is view only.");
  const std::vector<Row> rows = {
      {R"({"t":"restart","quelt":true})", {owner}},
      {R"({"t":"wake","dns":"box"})", {owner}},
      {R"({"t":"privacy","on":true})", {owner}},
      {R"({"t":"agent","op":"pause"})", {owner}},
      {R"({"t":"agentAnswer","id":1,"ok":true})", {owner}},
      {R"({"t":"record","on":true})", {owner}},
      {R"({"t":"micInstall"})", {owner}},
      {R"({"t":"term","op":"open","cols":80,"rows":24})", {owner}},
      {R"({"t":"chats","op":"list"})", {owner}},
      {R"({"t":"sas"})", {view_only}},
      {R"({"t":"mic","on":true})", {view_only}},
      {R"({"t":"media","action":"play"})", {view_only}},
      {R"({"t":"sharp","on":true})", {view_only}},
      {R"({"t":"pickFiles"})", {error_json("Files are turned off for this link.")}},
      {R"({"t":"filesList","path":""})", {error_json("The file browser is for the computer's owner.")}},
      {R"({"t":"filesTrash","path":"a"})", {error_json("The file browser is for the computer's owner.")}},
      {R"({"t":"fit","size":[800,600]})", {error_json("Only this computer's owner can change its display shape.")}},
      {R"({"t":"extend","size":[800,600]})",
       {error_json("Only this computer's owner can add a display."), R"({"t":"extended","on":false})"}},
      {R"({"t":"clipboard","text":"x","paste":true})", {}},
      {R"({"t":"clipboardImage","id":3})", {}},
      {R"({"t":"update"})", {}},
      // Handled for a view-only guest too, without a word back.
      {R"({"t":"chat","text":"hi"})", {}},
      {R"({"t":"audio","on":true})", {}},
      {R"({"t":"video","on":true})", {}},
      {R"({"t":"log","lines":["a"]})", {}},
      {R"({"t":"hello","token":"x"})", {}},
  };
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  SessionHarness h({}, 4, {}, view_only_guest());
  for (const auto& row : rows) {
    quelt::testing::LogCapture log;
    auto got = h.run(session::got(exchange(h, {row.msg}, false)));
    ASSERT_TRUE(got) << row.msg << ": " << got.message();
    std::vector<std::string> seen;
    for (size_t i = 0; i + 1 < got->size(); ++i) seen.push_back(messages::server_msg_json((*got)[i]));
    EXPECT_EQ(seen, row.answer) << row.msg;
    if (std::string_view(row.msg).find("\"clipboard\"") != std::string_view::npos) {
      EXPECT_NE(log.text().find("clipboard is off for this link; ignored"), std::string::npos) << log.text();
    }
    if (std::string_view(row.msg).find("\"update\"") != std::string_view::npos) {
      EXPECT_NE(log.text().find("guest asked to update the host; ignored"), std::string::npos) << log.text();
    }
  }
}

TEST(ControlLoop, TheAppGateComesFirstAndTheTerminalGateNamesWhatIsOff) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  {
    SessionHarness h({}, 4, {}, view_only_guest("Notes"));
    auto got = h.run(session::got(exchange(h, {R"({"t":"fit","size":[1,1]})", R"({"t":"listWindows"})"}, true)));
    ASSERT_TRUE(got) << got.message();
    EXPECT_EQ(texts(*got),
              error_json("This link is for one app.") + "\n" + error_json("This link is for one app.") + "\n" +
                  R"({"t":"appState","on":false,"msg":"App links aren't available on this computer yet."})" + "\n");
  }
  SessionHarness h({}, 4, {},
                   [](SessionServices& s) { s.admitted_adjust = [](Admitted& a) { a.terminal_allowed = false; }; });
  auto got = h.run(session::got(exchange(h, {R"({"t":"chats","op":"list"})", R"({"t":"term","op":"close"})"}, false)));
  ASSERT_TRUE(got) << got.message();
  EXPECT_NE(texts(*got).find(error_json("Agent chats are turned off on this computer by its organization.") + "\n" +
                             error_json("The terminal is turned off on this computer by its organization.")),
            std::string::npos)
      << texts(*got);
}

TEST(ControlLoop, TheOwnerSubscribesToNotificationsAndABadEndpointGetsANotice) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  SessionHarness h;
  const std::string keys = R"(,"p256dh":")" + base64::encode_url(std::string(1, '\x04') + std::string(64, 'p')) +
                           R"(","auth":")" + base64::encode_url(std::string(16, 'a')) + R"("}})";
  auto got = h.run(session::got(exchange(
      h,
      {R"({"t":"pushSubscribe","subscription":{"endpoint":"https://evil.example?.fcm.googleapis.com/x")" + keys,
       R"({"t":"pushSubscribe","subscription":{"endpoint":"https://fcm.googleapis.com/e")" + keys,
       R"({"t":"pushSeen","endpoint":"https://fcm.googleapis.com/e"})"},
      false)));
  ASSERT_TRUE(got) << got.message();
  const std::string text = texts(*got);
  EXPECT_NE(text.find("Couldn't turn on notifications: unknown push service evil.example?.fcm.googleapis.com"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"t":"push","key":null,"owner":true})"), std::string::npos) << text;
  auto store = push::push_store_load();
  ASSERT_EQ(store.subscriptions.size(), 1u);
  const auto& sub = store.subscriptions[0];
  EXPECT_NE(text.find(R"({"t":"push","key":")" + sub.key + R"(","owner":true})"), std::string::npos) << text;
  EXPECT_TRUE(sub.owner);
  ASSERT_TRUE(sub.credential);
  auto credential = push::credential_from_json(*sub.credential);
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->form, push::PushCredential::Form::token);
  EXPECT_EQ(credential->text.size(), 43u);

  // Another viewer can't take it away by its id: its endpoint only.
  auto again = h.run(session::got(exchange(h, {R"({"t":"pushUnsubscribe","endpoint":")" + sub.id + R"("})"}, false)));
  ASSERT_TRUE(again) << again.message();
  EXPECT_EQ(push::push_store_load().subscriptions.size(), 1u);
  auto off =
      h.run(session::got(exchange(h, {R"({"t":"pushUnsubscribe","endpoint":"https://fcm.googleapis.com/e"})"}, false)));
  ASSERT_TRUE(off) << off.message();
  EXPECT_TRUE(push::push_store_load().subscriptions.empty());
}

TEST(ControlLoop, MessagesThatDoNotDecodeAreLoggedAndSkipped) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  quelt::testing::LogCapture log;
  SessionHarness h;
  auto got =
      h.run(session::got(exchange(h, {R"({"t":"bogus"})", R"({"t":"chat"})", "not json", R"({"t":"sas"} x)"}, false)));
  ASSERT_TRUE(got) << got.message();
  // The owner's chats list, then only the probe's answer.
  EXPECT_EQ(texts(*got), R"({"t":"chats","op":"list","chats":[]})"
                         "\n" +
                             error_json("This isn't an app link.") + "\n");
  const std::string text = log.text();
  size_t skipped = 0;
  for (size_t at = text.find("ignoring control message"); at != std::string::npos;
       at = text.find("ignoring control message", at + 1)) {
    ++skipped;
  }
  EXPECT_EQ(skipped, 4u) << text;
  EXPECT_NE(text.find("unknown variant `bogus`"), std::string::npos) << text;
}

// With no sound server to record from, asking for sound is told once per ask.
TEST(ControlLoop, SoundAskedForWithNoSoundOutputIsANotice) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  quelt::testing::ScopedEnv no_sound("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
  std::atomic<bool> stop{false};
  auto problem = std::make_shared<SoundProblem>();
  std::thread capture([&] { audio_capture_thread(AudioChannel::make(kAudioChannelCapacity), *problem, stop); });
  const bool failing = SessionHarness::wait_until([&] { return problem->now().has_value(); });
  stop = true;
  capture.join();
  ASSERT_TRUE(failing);
  SessionHarness h({}, 4, {}, [&](SessionServices& s) { s.sound_problem = problem; });
  auto got = h.run(session::got(exchange(h, {R"({"t":"audio","on":true})", R"({"t":"audio","on":false})"}, false)));
  ASSERT_TRUE(got) << got.message();
  const std::string text = texts(*got);
  const std::string notice =
      R"({"t":"notice","msg":"No sound to share: this computer has no sound output right now."})";
  EXPECT_NE(text.find(notice), std::string::npos) << text;
  EXPECT_EQ(text.find(notice), text.rfind(notice)) << "the pause is no ask: " << text;
}

TEST(ControlLoop, AFirstViewportStartsVideoOfDisplayZeroThatDecodesToTheTestPattern) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  quelt::testing::LogCapture log;
  rate::BitrateControl bitrate(
      4'000'000, [] { return rate::Clock::now(); }, false);
  SessionTimings t;
  t.video_fallback = 60s;  // only the viewport may start video here
  std::shared_ptr<TestDisplays> displays;
  SessionHarness h(
      t, 4,
      [&](const std::shared_ptr<SessionShared>& shared) {
        return media_video(shared, bitrate, shared->services->video_services);
      },
      [&](SessionServices& s) {
        displays = testmode_start_pattern(s.frames, 30, 2'000'000, s.video_services->capture);
        (void)displays->open_capture(CaptureTarget::single(0));
        s.video = displays;
      });
  using Seen = control_loop_results::FirstViewportSeen;
  auto got = h.run(session::got([](SessionHarness& h) -> wt::Task<Result<Seen>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    auto w = co_await until<messages::server::Welcome>(v->control);
    if (!w) co_return w.error();
    if (auto sent = co_await send(v->control, R"({"t":"viewport","streams":[[640,360]]})"); !sent)
      co_return sent.error();
    viewer::FrameAssembler assembler(viewer::Clock::now());
    viewer::DecoderSlot slot;
    std::set<uint8_t> streams;
    for (;;) {
      auto d = co_await v->session.recv_datagram();
      if (!d) co_return d.error();
      auto head = proto_fragment_header_read(*d);
      if (!head) continue;
      streams.insert(head->stream);
      assembler.push_fragment(*head, *d, viewer::Clock::now());
      for (auto& f : assembler.take_delivered()) {
        auto out = slot.decode(f);
        if (!out.picture) continue;
        v->session.close(0, "done");
        co_return Seen{out.picture, f.keyframe, streams};
      }
    }
  }(h)));
  ASSERT_TRUE(got) << got.message();
  EXPECT_TRUE(got->keyframe);
  EXPECT_EQ(got->streams, std::set<uint8_t>{0});
  ASSERT_EQ(got->picture->width, 640u);
  // Display 0's pattern: its own colour (B 200, G 80, R 30) with one white bar across it.
  const auto& px = got->picture->bgra;
  auto near = [](const uint8_t* p, int b, int g, int r) {
    return std::abs(p[0] - b) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - r) < 24;
  };
  size_t own = 0, white = 0;
  const size_t pixels = px.size() / 4;
  for (size_t i = 0; i < pixels; ++i) {
    if (near(&px[i * 4], 200, 80, 30)) ++own;
    if (near(&px[i * 4], 255, 255, 255)) ++white;
  }
  EXPECT_GT(own, pixels * 8 / 10);
  EXPECT_GT(white, size_t{360} * 16);  // about 24 of the 640 columns
  EXPECT_LT(white, size_t{360} * 32);
  EXPECT_NE(log.text().find("first viewport [640x360]"), std::string::npos) << log.text();
}

enum class Ending { kFinish, kReset, kHostDisconnect };

TEST(ControlLoop, EveryEndingRunsTheWholeCleanUp) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  auto capture = counting_capture();
  SessionTimings t;
  t.video_fallback = 60s;
  SessionHarness h(t, 4, {}, [&](SessionServices& s) { s.video = capture; });
  const std::pair<Ending, const char*> endings[] = {
      {Ending::kFinish, "stream finished"}, {Ending::kReset, "stream reset"}, {Ending::kHostDisconnect, "host"}};
  size_t lines = 0;
  for (const auto& [ending, name] : endings) {
    auto joined = h.run(session::got([](SessionHarness& h) -> wt::Task<Result<Viewer>> {
      auto v = co_await join(h);
      if (!v) co_return v.error();
      auto w = co_await until<messages::server::Welcome>(v->control);
      if (!w) co_return w.error();
      if (auto sent = co_await send(v->control, R"({"t":"viewport","streams":[[800,600]]})"); !sent)
        co_return sent.error();
      co_return *v;
    }(h)));
    ASSERT_TRUE(joined) << name << ": " << joined.message();
    ASSERT_TRUE(SessionHarness::wait_until([&] { return hold_globals().capture_holders.load() == 1; })) << name;
    EXPECT_EQ(h.list().size(), 1u) << name;
    auto close = h.run([](SessionHarness& h, Viewer v, Ending e) -> wt::Task<wt::SessionClose> {
      if (e == Ending::kFinish) (void)co_await v.control.send.finish();
      if (e == Ending::kReset) v.control.send.reset(7);
      if (e == Ending::kHostDisconnect) h.list().disconnect_all();
      co_return co_await v.session.closed();
    }(h, *joined, ending));
    if (ending == Ending::kHostDisconnect) {
      EXPECT_EQ(close.reason, "disconnected by the host") << name;
    } else {
      EXPECT_EQ(close.reason, "control stream ended") << name;
    }
    EXPECT_TRUE(SessionHarness::wait_until([&] {
      return h.list().size() == 0 && hold_globals().capture_holders.load() == 0 && web_sessions_running() == 0;
    })) << name;
    ++lines;
    EXPECT_TRUE(SessionHarness::wait_until([&] { return connlog_read(10).size() == lines; })) << name;
  }
}

TEST(ToViewerPump, BroadcastsReachTheViewerThroughItsFiltersAndAChatReachesItsSenderToo) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  auto host = Broadcast<ServerMsg>::make(16);
  SessionHarness h({}, 4, {}, [&](SessionServices& s) { s.host_messages = host; });
  auto got = h.run(session::got(
      [](SessionHarness& h, Broadcast<ServerMsg>::Sender host) -> wt::Task<Result<std::vector<ServerMsg>>> {
        auto v = co_await join(h);
        if (!v) co_return v.error();
        // The owner's chats list comes after the pump has subscribed.
        auto first = co_await until<messages::ServerChat>(v->control);
        if (!first) co_return first.error();
        host.send(messages::server::Cursor{});  // this viewer draws no pointer: held back
        host.send(messages::server::Clipboard{"copied", std::nullopt, false});
        if (auto sent = co_await send(v->control, R"({"t":"chat","text":"  hello  "})"); !sent) co_return sent.error();
        auto msgs = co_await until<messages::server::Chat>(v->control);
        v->session.close(0, "done");
        co_return msgs;
      }(h, host)));
  ASSERT_TRUE(got) << got.message();
  ASSERT_EQ(got->size(), 2u) << texts(*got);
  EXPECT_EQ(messages::server_msg_json((*got)[0]), R"({"t":"clipboard","text":"copied"})");
  const auto& chat = std::get<messages::server::Chat>((*got)[1]);
  EXPECT_EQ(chat.text, "hello");
  EXPECT_EQ(chat.from, "test viewer");
  EXPECT_GT(chat.sender, 0u);
}

TEST(ToViewerPump, AMessageTooLargeToSendIsLeftOutAndTheNextOnesStillArrive) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  quelt::testing::LogCapture log;
  auto host = Broadcast<ServerMsg>::make(16);
  SessionHarness h({}, 4, {}, [&](SessionServices& s) { s.host_messages = host; });
  auto got = h.run(session::got(
      [](SessionHarness& h, Broadcast<ServerMsg>::Sender host) -> wt::Task<Result<std::vector<ServerMsg>>> {
        auto v = co_await join(h);
        if (!v) co_return v.error();
        auto first = co_await until<messages::ServerChat>(v->control);
        if (!first) co_return first.error();
        asio::co_spawn(co_await asio::this_coro::executor, testing::close_after(v->session, 10s), asio::detached);
        host.send(messages::server::Notice{std::string(messages::kControlFrameMax, 'x')});
        host.send(messages::server::Notice{"after"});
        auto msgs = co_await until<messages::server::Notice>(v->control);
        v->session.close(0, "done");
        co_return msgs;
      }(h, host)));
  ASSERT_TRUE(got) << got.message();
  ASSERT_EQ(got->size(), 1u) << texts(*got);
  EXPECT_EQ(std::get<messages::server::Notice>((*got)[0]).msg, "after");
  EXPECT_NE(log.text().find("a message for the viewer was left out: control message too large"), std::string::npos)
      << log.text();
}

TEST(ToViewerPump, AControlStreamTheViewerNoLongerReadsEndsTheSession) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  auto host = Broadcast<ServerMsg>::make(16);
  SessionHarness h({}, 4, {}, [&](SessionServices& s) { s.host_messages = host; });
  auto close = h.run(
      session::got([](SessionHarness& h, Broadcast<ServerMsg>::Sender host) -> wt::Task<Result<wt::SessionClose>> {
        auto v = co_await join(h);
        if (!v) co_return v.error();
        auto first = co_await until<messages::ServerChat>(v->control);
        if (!first) co_return first.error();
        asio::co_spawn(co_await asio::this_coro::executor, testing::close_after(v->session, 10s), asio::detached);
        // The viewer's side of the control stream stops; the session itself
        // stays alive (datagrams still flow) until the host notices.
        v->control.recv.stop(7);
        asio::steady_timer t(co_await asio::this_coro::executor);
        for (int i = 0; i < 40 && !v->session.is_closed(); ++i) {
          host.send(messages::server::Notice{"anyone there?"});
          std::vector<uint8_t> ping(16, 0);
          ping[0] = 2;
          (void)v->session.send_datagram(ping);
          t.expires_after(100ms);
          co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        co_return co_await v->session.closed();
      }(h, host)));
  ASSERT_TRUE(close) << close.message();
  EXPECT_EQ(close->reason, "control stream broke");
  EXPECT_TRUE(SessionHarness::wait_until([&] { return h.list().size() == 0 && web_sessions_running() == 0; }));
}

size_t count_of(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Chat, AFloodFromAViewOnlyGuestIsCutToABurstThenAPersonsPace) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  const quelt::testing::ScopedTestMode test_mode;  // notifications are recorded
  quelt::testing::LogCapture log;
  const size_t notes_before = testmode_records("notification").size();
  const size_t history_before = messages_list().size();
  SessionHarness h({}, 4, {}, view_only_guest());
  constexpr int kFlood = 300;
  auto got = h.run(session::got([](SessionHarness& h, quelt::testing::LogCapture& log) -> wt::Task<Result<size_t>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    auto welcome = co_await until<messages::server::Welcome>(v->control);
    if (!welcome) co_return welcome.error();
    // Messages are handled in order: the probe's answer comes after the flood's last line.
    auto probe = [&]() -> wt::Task<Result<void>> {
      if (auto sent = co_await send(v->control, R"({"t":"app","size":[1,1]})"); !sent) co_return sent.error();
      for (;;) {
        auto m = co_await next_msg(v->control);
        if (!m) co_return m.error();
        if (messages::server_msg_json(*m) == error_json("This isn't an app link.")) co_return Result<void>();
      }
    };
    for (int i = 0; i < kFlood; ++i) {
      if (auto sent = co_await send(v->control, R"({"t":"chat","text":"a"})"); !sent) co_return sent.error();
    }
    if (auto p = co_await probe(); !p) co_return p.error();
    const size_t after_flood = count_of(log.text(), ": chat (1 chars)");
    // A second later one more line goes through.
    asio::steady_timer pause(co_await asio::this_coro::executor, 1100ms);
    co_await pause.async_wait(asio::use_awaitable);
    if (auto sent = co_await send(v->control, R"({"t":"chat","text":"after a pause"})"); !sent) co_return sent.error();
    if (auto p = co_await probe(); !p) co_return p.error();
    v->session.close(0, "done");
    co_return after_flood;
  }(h, log)));
  ASSERT_TRUE(got) << got.message();
  const std::string text = log.text();
  // The burst, and at most a line or two the clock gave back while the flood ran.
  EXPECT_GE(*got, size_t{kChatBurst});
  EXPECT_LE(*got, size_t{kChatBurst} + 2) << text;
  EXPECT_EQ(count_of(text, ": chat (13 chars)"), 1u) << text;
  EXPECT_EQ(count_of(text, ": chat: too many messages; 1 dropped"), 1u) << text;
  EXPECT_EQ(count_of(text, "too many messages"), 1u) << text;  // one line for the interval
  EXPECT_EQ(messages_list().size(), std::min<size_t>(200, history_before + *got + 1));
  // Notifications on this computer: three from one sender, then one each 10 s.
  EXPECT_EQ(testmode_records("notification").size() - notes_before, 3u);
}

TEST(Recheck, AGuestWhosePassIsRevokedIsEndedWithAccessEnded) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  quelt::testing::LogCapture log;
  const auto store = dir / "access.json";
  Scope scope;
  scope.view_only = true;
  auto pass = access_issue_pass(store, std::chrono::hours(1), scope, "guest phone");
  ASSERT_TRUE(pass) << pass.message();
  SessionTimings t;
  t.recheck_period = 300ms;
  SessionHarness h(t, 4, {}, [&](SessionServices& s) {
    s.access_store = store;
    s.admitted_adjust = [token = pass->token](Admitted& a) {
      a.kind = ViewerKind::Guest;
      a.perms = Perms{false, true, true, false};
      a.access = viewer_access::GuestPass{token, Scope{}, 0, false};
    };
  });
  using Ended = control_loop_results::RecheckEnded;
  auto ended = h.run(session::got([](SessionHarness& h, std::filesystem::path store) -> wt::Task<Result<Ended>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    auto w = co_await until<messages::server::Welcome>(v->control);
    if (!w) co_return w.error();
    Ended e;
    // A few checks pass while the pass is there.
    asio::steady_timer wait(co_await asio::this_coro::executor, 1200ms);
    co_await wait.async_wait(asio::use_awaitable);
    e.open_while_valid = !v->session.is_closed();
    if (auto gone = access_revoke_all(store); !gone) co_return gone.error();
    e.close = co_await v->session.closed();
    co_return e;
  }(h, store)));
  ASSERT_TRUE(ended) << ended.message();
  EXPECT_TRUE(ended->open_while_valid);
  EXPECT_EQ(ended->close.code, 1u);
  EXPECT_EQ(ended->close.reason, "access ended");
  EXPECT_NE(log.text().find("127.0.0.1: guest access ended"), std::string::npos) << log.text();
  EXPECT_TRUE(SessionHarness::wait_until([&] { return h.list().size() == 0 && connlog_read(10).size() == 1; }));
}

TEST(ViewerState, DroppedWhileTheSessionRunsItStillUndoesEveryRegistration) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  asio::io_context io;
  auto services = std::make_shared<SessionServices>();
  services->viewers = std::make_shared<HostViewers>(privacy_default_hooks(), [](std::string, std::string) {});
  ViewerList& list = services->viewers->list;
  services->video = counting_capture();
  auto shared = std::make_shared<SessionShared>();
  shared->services = services;
  shared->client_ip = "10.0.0.9";
  auto [tx, rx] = to_viewer_channel(io.get_executor());
  shared->to_viewer = tx;
  const uint32_t local_before = services->video_services->pointer.local_viewers.load();
  {
    Admitted a;
    a.device = "tablet";
    a.perms = Perms{true, true, true, true};
    // What admission prepares.
    a.viewer_id = viewer_id_next();
    a.info.device = "tablet";
    a.info.id = a.viewer_id;
    a.info.addr = "10.0.0.9";
    a.connlog_entry.device = "tablet";
    a.connlog_entry.peer = "10.0.0.9";
    auto st = std::make_unique<ViewerState>(shared, a, "tablet");
    messages::client::Hello hello;
    session_register(*st, hello);
    cursor_pref_init(*st, true);
    capture_hold_acquire(*shared);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(hold_globals().capture_holders.load(), 1u);
    EXPECT_EQ(services->video_services->pointer.local_viewers.load(), local_before + 1);
    // The session's task is dropped here, as when it is cancelled mid-wait.
  }
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(hold_globals().capture_holders.load(), 0u);
  EXPECT_EQ(services->video_services->pointer.local_viewers.load(), local_before);
  EXPECT_TRUE(tx.is_closed());
  auto lines = connlog_read(10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].device, "tablet");
  EXPECT_EQ(lines[0].peer, "10.0.0.9");
}

}  // namespace
}  // namespace quelt::session
