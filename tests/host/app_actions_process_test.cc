// The desktop app's actions against a real `quelt-host --test`: our own
// viewers wait for approval and are let in or turned away, disconnected one
// and then all, chatted to; the privacy screen and the agents' flags follow;
// a token chosen in the app admits the viewer that presents it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/host_actions_access.h"
#include "app/host_actions_launch.h"
#include "app/host_actions_pipe.h"
#include "base/runtime.h"
#include "desktop/screen_blank.h"
#include "ipc/client.h"
#include "ipc/names.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "testing/build_program.h"
#include "testing/xvfb.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

ipc::IpcClientOptions socket_of(const Host& host) {
  ipc::IpcClientOptions o;
  o.socket = local_socket_dir() / ipc::ipc_pipe_name(host.config());
  return o;
}

Json ask(const Host& host, const messages::pipe::Request& request) {
  auto reply = ipc::ipc_request(request, socket_of(host));
  return reply ? Json::parse(reply->text()) : Json();
}

Json pending(const Host& host) { return ask(host, messages::pipe::Pending{})["pending"]; }
Json viewers_now(const Host& host) { return ask(host, messages::pipe::Viewers{})["viewers"]; }

std::string curl(const std::string& url) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS", url};
  c.timeout = std::chrono::seconds(10);
  auto out = process_run(c);
  return out && out->success() ? out->out : std::string();
}

// The status's word on capture: null before the first write.
Json capture_idle(const Host& host) {
  std::ifstream in(host.config() / "status.json");
  return Json::parse(in, nullptr, false).value("idle", Json());
}

Json agent_flags(const Host& host) {
  std::ifstream in(host.config() / "agent-status.json");
  return Json::parse(in, nullptr, false);
}

class AppActions : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace("XDG_RUNTIME_DIR", std::nullopt);
    viewer_env_.emplace("QUELT_CONFIG_DIR", viewer_dir_.path().string());
    runtime_ = std::move(Runtime::build(2).value());
  }
  Viewer spawn_viewer(const Host& host, const std::string& token = kToken) {
    auto target = parse_target(host.address() + "#t=" + token);
    EXPECT_TRUE(target);
    return viewer_spawn(*runtime_, *target);
  }
  // The id of the one request that is waiting after those in `before`.
  uint64_t newly_waiting(Host& host, size_t before) {
    EXPECT_TRUE(wait_until([&] { return pending(host).size() == before + 1; })) << host.log();
    auto list = pending(host);
    return list.empty() ? 0 : list.back()["id"].get<uint64_t>();
  }
  static bool live(Viewer& v) { return std::holds_alternative<LinkLive>(v.shared()->link_state.get()); }
  static bool refused(Viewer& v) { return std::holds_alternative<LinkRefused>(v.shared()->link_state.get()); }

  std::optional<testing::ScopedEnv> env_, viewer_env_;
  testing::TempDir viewer_dir_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(AppActions, ApproveDisconnectPrivacyAgentsAndToken) {
  Host host;
  std::ofstream(host.config() / "settings.json") << R"({"ask_everyone": true})";
  host.start();
  const auto pipe = socket_of(host);

  // Allowed: let in.
  Viewer first = spawn_viewer(host);
  const uint64_t first_id = newly_waiting(host, 0);
  auto let_in = app::ipc_decide_request(first_id, true, pipe);
  ASSERT_TRUE(let_in) << let_in.message();
  EXPECT_EQ(*let_in, "Let in.");
  ASSERT_TRUE(wait_until([&] { return live(first); })) << link_text(first.shared()->link_state.get()) << host.log();

  // Denied: turned away; deciding it again finds nothing.
  Viewer second = spawn_viewer(host);
  const uint64_t second_id = newly_waiting(host, 0);
  auto away = app::ipc_decide_request(second_id, false, pipe);
  ASSERT_TRUE(away) << away.message();
  EXPECT_EQ(*away, "Turned away.");
  EXPECT_TRUE(wait_until([&] { return refused(second); })) << link_text(second.shared()->link_state.get());
  auto again = app::ipc_decide_request(second_id, true, pipe);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.message(), "that request has already gone");

  auto chat = app::ipc_send_chat("  hello from the app ", pipe);
  ASSERT_TRUE(chat) << chat.message();
  EXPECT_EQ(*chat, "Sent to 1 viewer(s).");

  auto privacy_on = app::ipc_privacy_screen(true, pipe);
  ASSERT_TRUE(privacy_on) << privacy_on.message();
  EXPECT_EQ(*privacy_on, "This screen is blanked while you're viewed.");
  EXPECT_TRUE(wait_until([&] {
    return curl(host.address() + "/test/records?kind=privacy") == R"({"records":[true]})";
  })) << curl(host.address() + "/test/records?kind=privacy");
  auto privacy_off = app::ipc_privacy_screen(false, pipe);
  ASSERT_TRUE(privacy_off) << privacy_off.message();
  EXPECT_EQ(*privacy_off, "Privacy screen off.");
  EXPECT_TRUE(wait_until([&] {
    return curl(host.address() + "/test/records?kind=privacy") == R"({"records":[true,false]})";
  })) << curl(host.address() + "/test/records?kind=privacy");

  // The agents' flags follow each op into agent-status.json.
  struct Op {
    const char* op;
    bool paused, stopped;
  };
  for (const Op& o :
       {Op{"pause", true, false}, Op{"resume", false, false}, Op{"stop", false, true}, Op{"allow", false, false}}) {
    auto r = app::ipc_agent_control(o.op, pipe);
    ASSERT_TRUE(r) << o.op << ": " << r.message();
    const Json flags = agent_flags(host);
    EXPECT_EQ(flags.value("paused", !o.paused), o.paused) << o.op << " " << flags;
    EXPECT_EQ(flags.value("stopped", !o.stopped), o.stopped) << o.op << " " << flags;
  }

  // One viewer by id, then everyone.
  const uint64_t first_viewer = viewers_now(host)[0]["id"].get<uint64_t>();
  auto one = app::ipc_disconnect(first_viewer, pipe);
  ASSERT_TRUE(one) << one.message();
  EXPECT_EQ(*one, "Disconnected.");
  ASSERT_TRUE(wait_until([&] { return viewers_now(host).empty(); }));
  // A disconnected viewer comes back on its own: the first two go for good
  // before the next ones ask, so that each request below is theirs.
  { const Viewer gone[] = {std::move(first), std::move(second)}; }
  ASSERT_TRUE(wait_until([&] { return pending(host).empty() && viewers_now(host).empty(); })) << host.log();
  Viewer third = spawn_viewer(host);
  ASSERT_TRUE(app::ipc_decide_request(newly_waiting(host, 0), true, pipe));
  Viewer fourth = spawn_viewer(host);
  ASSERT_TRUE(app::ipc_decide_request(newly_waiting(host, 0), true, pipe));
  ASSERT_TRUE(wait_until([&] { return viewers_now(host).size() == 2; })) << host.log();
  auto everyone = app::ipc_disconnect(std::nullopt, pipe);
  ASSERT_TRUE(everyone) << everyone.message();
  EXPECT_EQ(*everyone, "Disconnected 2 viewers.");
  ASSERT_TRUE(wait_until([&] { return viewers_now(host).empty(); }));
  auto nobody = app::ipc_disconnect(std::nullopt, pipe);
  ASSERT_TRUE(nobody) << nobody.message();
  EXPECT_EQ(*nobody, "Nobody to disconnect.");

  // A token chosen in the app: the host takes it for the next viewer.
  {
    testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
    auto saved = app::app_token_set(" app-chosen-token-42 ");
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(*saved, "Token saved.");
  }
  Viewer with_new = spawn_viewer(host, "app-chosen-token-42");
  ASSERT_TRUE(app::ipc_decide_request(newly_waiting(host, 0), true, pipe));
  EXPECT_TRUE(wait_until([&] { return live(with_new); })) << link_text(with_new.shared()->link_state.get());
  Viewer with_old = spawn_viewer(host);
  EXPECT_TRUE(wait_until([&] { return refused(with_old); })) << link_text(with_old.shared()->link_state.get());

  host.stop();
  auto gone = app::ipc_privacy_screen(true, pipe);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(), "Quelt isn't running here. Start it (quelt setup), then try again.");
}

// After an update the version comes from the installed program itself.
TEST(AppUpdateVersion, TheInstalledProgramsOwnVersion) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  std::filesystem::create_directories(home / ".local" / "bin");
  std::filesystem::create_symlink(std::filesystem::absolute(testing::build_program("src/quelt-host")),
                                  home / ".local" / "bin" / "quelt-host");
  auto version = app::app_update_run([]() -> Result<void> { return {}; });
  ASSERT_TRUE(version) << version.message();
  auto printed = testing::run_to_exit({"--version"}, {}, std::chrono::seconds(60));
  EXPECT_EQ(printed.out, "quelt " + *version + "\n") << printed.err;
  EXPECT_EQ(version->find_first_not_of("0123456789."), std::string::npos) << *version;
}

// On a real desktop the privacy screen darkens the displays while a viewer
// is connected, the viewer's picture and link untouched, and brings them back
// as they were when the viewer goes.
TEST_F(AppActions, ThePrivacyScreenDarkensTheDisplaysWhileAViewerIsConnected) {
  testing::Xvfb x("1280x720x24");
  if (!x.ok()) GTEST_SKIP() << x.reason();
  // A real server's ramp: Xvfb starts with a black one.
  ASSERT_TRUE(x.xrandr({"--output", "screen", "--brightness", "1", "--gamma", "1:1:1"}));
  const auto own = screen_ramps(x.display());
  ASSERT_TRUE(own && !own->empty()) << own.message();
  auto black = [&] {
    auto now = screen_ramps(x.display());
    if (!now || now->empty()) return false;
    for (const auto& ramp : *now) {
      for (auto v : ramp.red) {
        if (v != 0) return false;
      }
    }
    return true;
  };
  Host host({"DISPLAY=" + x.display()});
  host.set_test_mode(false);
  host.start();
  const auto pipe = socket_of(host);
  // Nobody watches: the status says capture idles, and says otherwise while someone does.
  EXPECT_TRUE(wait_until([&] { return capture_idle(host) == true; })) << host.log();
  {
    Viewer viewer = spawn_viewer(host);
    ASSERT_TRUE(wait_until([&] { return live(viewer); })) << link_text(viewer.shared()->link_state.get()) << host.log();
    EXPECT_TRUE(wait_until([&] { return capture_idle(host) == false; })) << host.log();
    auto on = app::ipc_privacy_screen(true, pipe);
    ASSERT_TRUE(on) << on.message() << host.log();
    EXPECT_EQ(*on, "This screen is blanked while you're viewed.");
    EXPECT_TRUE(wait_until([&] { return black(); })) << host.log();
    EXPECT_TRUE(fs::exists(host.config() / "privacy-restore.json"));
    EXPECT_TRUE(live(viewer));
  }
  // The last viewer gone: the displays are as they were, and then (after
  // the put-back, so that a host killed between still finds it) the marker goes.
  EXPECT_TRUE(wait_until([&] {
    auto now = screen_ramps(x.display());
    return now && *now == *own;
  })) << host.log();
  EXPECT_TRUE(wait_until([&] { return !fs::exists(host.config() / "privacy-restore.json"); })) << host.log();
  // Capture lingers a while after the last viewer, then idles again.
  EXPECT_TRUE(wait_until([&] { return capture_idle(host) == true; }, std::chrono::seconds(60))) << host.log();
  host.stop();
  EXPECT_FALSE(fs::exists(host.config() / "privacy-restore.json"));
}

}  // namespace
}  // namespace quelt::viewer
