// The viewer engine against a real test-mode host over loopback: admission
// with the owner's token (from the link and from the own-host token file),
// the refusals and their texts, reconnection when the host restarts, and the
// host's sound played by the viewer's own player.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/runtime.h"
#include "platform/process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "tests/host/run_program.h"
#include "viewer/prefs.h"
#include "viewer/sound_queue.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

using testing::Child;

constexpr const char* kToken = "viewer-test-token-0123456789";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string link_text(const LinkState& s) {
  if (auto* c = std::get_if<LinkConnecting>(&s)) return "connecting: " + c->text;
  if (auto* r = std::get_if<LinkRefused>(&s)) return "refused: " + r->text;
  return "live";
}

template <class P>
bool wait_until(P pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One test-mode host with its own folders; the token file ends in a line
// break, as an editor leaves it.
class Host {
 public:
  Host() : http_port_(testing::free_port(SOCK_STREAM)), wt_port_(testing::free_port(SOCK_DGRAM)) {
    std::filesystem::create_directories(config());
    std::filesystem::permissions(config(), std::filesystem::perms::owner_all);
    std::ofstream(config() / "token") << kToken << "\n";
    std::filesystem::permissions(config() / "token",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  void start() {
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port_),
                                 "--wt-port", std::to_string(wt_port_), "--log-dir", (dir_.path() / "logs").string()},
        std::vector<std::string>{"QUELT_CONFIG_DIR=" + config().string(), "QUELT_NO_MENUBAR=1"});
    ASSERT_TRUE(child_->wait_for([&] { return log().find("WebTransport listening on") != std::string::npos; },
                                 std::chrono::seconds(30)))
        << log();
  }
  void stop() {
    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    EXPECT_EQ(child_->wait(std::chrono::seconds(15)), 0) << log();
  }
  std::string log() { return slurp(dir_.path() / "logs" / "host.log") + (child_ ? child_->err() : std::string()); }
  size_t count(const std::string& needle) {
    std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  std::filesystem::path config() const { return dir_.path() / "config"; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  Child& child() { return *child_; }

 private:
  testing::TempDir dir_;
  uint16_t http_port_, wt_port_;
  std::unique_ptr<Child> child_;
};

TEST(ViewerAgainstHost, TheOwnersTokenIsLetInAndTheRoundTripMeasured) {
  Host host;
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=" + kToken);
  ASSERT_TRUE(target);
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(host.child().wait_for(
      [&] { return host.log().find("authenticated via token") != std::string::npos; },
      std::chrono::seconds(30)))
      << host.log() << link_text(viewer.shared()->link_state());
  // The host answers the viewer's timing datagrams; the second tick has an echo.
  EXPECT_TRUE(wait_until([&] { return viewer.shared()->stats().rtt_ms > 0; })) << host.log();
  EXPECT_FALSE(std::holds_alternative<LinkRefused>(viewer.shared()->link_state()));
  // Welcomed, and the video the viewer asks for arrives and decodes.
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state()); }))
      << link_text(viewer.shared()->link_state()) << host.log();
  viewer.send_viewport({{1280, 720}});
  EXPECT_TRUE(wait_until([&] { return viewer.shared()->stats().frames_total >= 3; }))
      << host.log() << viewer.shared()->stats().frames_total;
  EXPECT_GT(viewer.shared()->stats().width, 0u);
}

TEST(ViewerAgainstHost, TheHostsSoundIsPlayedByTheViewersOwnPlayer) {
  Host host;
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  // The null output, clocked in real time: played frames count without a sound server.
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=" + kToken);
  ASSERT_TRUE(target);
  const uint64_t played_before = viewer_audio_frames_played().load();
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state()); }))
      << link_text(viewer.shared()->link_state()) << host.log();
  // The test host's tone comes as one packet per 10 ms of sound.
  ASSERT_TRUE(wait_until([&] { return viewer.shared()->stats().audio_packets >= 100; }))
      << viewer.shared()->stats().audio_packets << host.log();
  const auto start = std::chrono::steady_clock::now();
  const uint64_t played_then = viewer_audio_frames_played().load();
  EXPECT_GT(played_then, played_before);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double played = static_cast<double>(viewer_audio_frames_played().load() - played_then) / 48000.0;
  // Sound goes on playing, never faster than the clock; a busy machine (the
  // test tone, the encoder and the player all run under the sanitizers)
  // may leave gaps.
  EXPECT_GT(played, 0.25 * secs) << played << " s played in " << secs << " s";
  EXPECT_LT(played, 1.2 * secs) << played << " s played in " << secs << " s";
  EXPECT_NE(host.log().find("audio on"), std::string::npos) << host.log();
}

TEST(ViewerAgainstHost, RefusalsEndWithTheirTextsAndClearSavedCredentials) {
  Host host;
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto wrong = parse_target(host.address() + "#t=not-the-token");
  ASSERT_TRUE(wrong);
  viewer_prefs_set_token(wrong->address, "saved-token");
  {
    Viewer viewer = viewer_spawn(**runtime, *wrong);
    ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkRefused>(viewer.shared()->link_state()); }))
        << link_text(viewer.shared()->link_state()) << host.log();
    EXPECT_EQ(link_text(viewer.shared()->link_state()), "refused: 127.0.0.1 didn't take that access token.");
    EXPECT_TRUE(viewer.shared()->ask_token.load());
    EXPECT_FALSE(load_machine_prefs(wrong->address).token);
  }
  // Without any credential the viewer waits for the person at the computer;
  // their "no" ends it with the refusal and no retry.
  Viewer bare = viewer_spawn(**runtime, *parse_target(host.address()));
  ASSERT_TRUE(wait_until([&] {
    return link_text(bare.shared()->link_state()).find("Waiting for the person at this computer") != std::string::npos;
  })) << link_text(bare.shared()->link_state());
  ProcessCommand deny;
  deny.program = "curl";
  deny.args = {"-sS", "-X", "POST", host.address() + "/test/approvals?allow=false"};
  deny.timeout = std::chrono::seconds(10);
  auto denied = process_run(deny);
  ASSERT_TRUE(denied && denied->success());
  EXPECT_EQ(denied->out, R"({"ok":true})");
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkRefused>(bare.shared()->link_state()); }))
      << link_text(bare.shared()->link_state());
  EXPECT_EQ(link_text(bare.shared()->link_state()).rfind("refused: ", 0), 0u) << link_text(bare.shared()->link_state());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(host.count("rejected (bad or missing token)"), 1u) << host.log();  // no retry after a refusal
}

TEST(ViewerAgainstHost, TheOwnHostTokenFileIsTrimmedAndTheViewerComesBackAfterARestart) {
  Host host;
  host.start();
  // The viewer shares the host's configuration folder, as on one computer.
  testing::ScopedEnv env("QUELT_CONFIG_DIR", host.config().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address());
  ASSERT_TRUE(target);
  target->own_host = true;
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(host.child().wait_for([&] { return host.count("authenticated via token") == 1; },
                                    std::chrono::seconds(30)))
      << host.log() << link_text(viewer.shared()->link_state());

  host.stop();
  ASSERT_TRUE(wait_until([&] {
    return link_text(viewer.shared()->link_state()).starts_with("connecting: Can't reach 127.0.0.1 yet: ");
  })) << link_text(viewer.shared()->link_state());
  EXPECT_TRUE(link_text(viewer.shared()->link_state()).ends_with("Retrying\u2026"));
  const size_t before = host.count("authenticated via token");
  host.start();
  // The back-off is at most 5 s between attempts.
  EXPECT_TRUE(host.child().wait_for([&] { return host.count("authenticated via token") > before; },
                                    std::chrono::seconds(30)))
      << host.log() << link_text(viewer.shared()->link_state());
}

}  // namespace
}  // namespace quelt::viewer
