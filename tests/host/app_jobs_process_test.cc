// The app's jobs on their real operations: setting jobs on the blocking
// pool beside `quelt-host config` in another process; the host's jobs
// against a real `quelt-host --test`; the microphone into a sound server of
// the test's own; restart and turn-off under a private user manager.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <ctime>
#include <fstream>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/job_table.h"
#include "base/atomic_file.h"
#include "base/runtime.h"
#include "installed_host.h"
#include "ipc/client.h"
#include "ipc/names.h"
#include "platform/agent_link.h"
#include "platform/local_socket.h"
#include "run_program.h"
#include "settings/keys.h"
#include "settings/store.h"
#include "state/status.h"
#include "testing/fake_tailscale.h"
#include "testing/pulse_server.h"
#include "testing/user_manager.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

class Jobs {
 public:
  Result<std::string> run(const AppJob& job) const { return job_run(job, ops_); }

 private:
  boost::asio::io_context io_;
  JobOps ops_ = job_ops_default(io_);
};

std::string setting(std::string_view key) {
  auto value = settings_get(settings_load(), key);
  return value ? *value : "<" + value.message() + ">";
}

TEST(AppJobsProcess, TwoSettingJobsAndTheCommandLineAtOnceKeepAllThree) {
  testing::TempDir dir;
  const fs::path config = dir.path() / "config";
  fs::create_directories(config);
  testing::ScopedEnv cfg("QUELT_CONFIG_DIR", config.string());
  Jobs jobs;
  for (int round = 0; round < 4; ++round) {
    const bool on = round % 2 == 0;
    std::latch go(3);
    Result<std::string> record = std::string(), scope = std::string();
    testing::Outcome cli{};
    {
      std::jthread a([&] {
        go.arrive_and_wait();
        record = jobs.run(RecordingSwitch{on});
      });
      std::jthread b([&] {
        go.arrive_and_wait();
        scope = jobs.run(OrganisationScope{on});
      });
      std::jthread c([&] {
        go.arrive_and_wait();
        cli =
            testing::run_to_exit({"config", "ask-guests", on ? "on" : "off"}, {"QUELT_CONFIG_DIR=" + config.string()});
      });
    }
    ASSERT_TRUE(record) << record.message();
    ASSERT_TRUE(scope) << scope.message();
    ASSERT_EQ(cli.code, 0) << cli.err;
    EXPECT_EQ(setting("record"), on ? "on" : "off") << round;
    EXPECT_EQ(setting("oidc-scope"), on ? "view-only" : "full") << round;
    EXPECT_EQ(setting("ask-guests"), on ? "on" : "off") << round;
  }
}

ipc::IpcClientOptions socket_of(const viewer::Host& host) {
  ipc::IpcClientOptions o;
  o.socket = local_socket_dir() / ipc::ipc_pipe_name(host.config());
  return o;
}

Json pending_of(const viewer::Host& host) {
  auto reply = ipc::ipc_request(messages::pipe::Pending{}, socket_of(host));
  return reply ? Json::parse(reply->text())["pending"] : Json::array();
}

class HostJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_env_.emplace("XDG_RUNTIME_DIR", std::nullopt);
    viewer_env_.emplace("QUELT_CONFIG_DIR", viewer_dir_.path().string());
    runtime_ = std::move(Runtime::build(2).value());
  }
  viewer::Viewer spawn_viewer(const viewer::Host& host) {
    auto target = viewer::parse_target(host.address() + "#t=" + viewer::kToken);
    EXPECT_TRUE(target);
    return viewer::viewer_spawn(*runtime_, *target);
  }
  uint64_t waiting_id(const viewer::Host& host) {
    EXPECT_TRUE(viewer::wait_until([&] { return pending_of(host).size() == 1; }));
    auto list = pending_of(host);
    return list.empty() ? 0 : list.back()["id"].get<uint64_t>();
  }

  std::optional<testing::ScopedEnv> runtime_env_, viewer_env_;
  testing::TempDir viewer_dir_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(HostJobs, WaitingViewersPrivacyAndAgentsThroughTheJobs) {
  viewer::Host host;
  std::ofstream(host.config() / "settings.json") << R"({"ask_everyone": true})";
  host.start();
  testing::ScopedEnv cfg("QUELT_CONFIG_DIR", host.config().string());
  Jobs jobs;

  auto nobody = jobs.run(Disconnect{});
  ASSERT_TRUE(nobody) << nobody.message();
  EXPECT_EQ(*nobody, "Nobody to disconnect.");

  viewer::Viewer first = spawn_viewer(host);
  const uint64_t first_id = waiting_id(host);
  EXPECT_EQ(*jobs.run(DecideRequest{first_id, true}), "Let in.");
  EXPECT_TRUE(
      viewer::wait_until([&] { return std::holds_alternative<viewer::LinkLive>(first.shared()->link_state.get()); }));
  viewer::Viewer second = spawn_viewer(host);
  const uint64_t second_id = waiting_id(host);
  EXPECT_EQ(*jobs.run(DecideRequest{second_id, false}), "Turned away.");
  // The row was taken before the request went: its own "already gone".
  auto again = jobs.run(DecideRequest{second_id, true});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.message(), "that request has already gone");

  EXPECT_EQ(*jobs.run(PrivacyScreen{true}), "This screen is blanked while you're viewed.");
  EXPECT_EQ(*jobs.run(PrivacyScreen{false}), "Privacy screen off.");
  const std::pair<const char*, const char*> agents[] = {
      {"pause", "Agent paused. Its next step waits for you."},
      {"resume", "Agent resumed."},
      {"stop", "Agent stopped. It can't act until you allow it again."},
      {"allow", "Agents may act again."},
  };
  for (const auto& [word, text] : agents) {
    auto said = jobs.run(AgentControl{word});
    ASSERT_TRUE(said) << word << ": " << said.message();
    EXPECT_EQ(*said, text);
  }
  EXPECT_EQ(*jobs.run(Disconnect{}), "Disconnected.");
  host.stop();
}

// Turn off stops a host started by hand, as the quick start runs it: its
// viewer's session ends and only then is Quelt said to be off. A host that
// goes on running is named instead.
TEST_F(HostJobs, TurnOffStopsAHostStartedByHand) {
  viewer::Host host;
  host.start();
  testing::ScopedEnv cfg("QUELT_CONFIG_DIR", host.config().string());
  ASSERT_TRUE(viewer::wait_until([&] { return fs::exists(host.config() / "status.json"); }));
  Jobs jobs;
  viewer::Viewer watching = spawn_viewer(host);
  ASSERT_TRUE(viewer::wait_until(
      [&] { return std::holds_alternative<viewer::LinkLive>(watching.shared()->link_state.get()); }));
  auto off = jobs.run(TurnOff{});
  ASSERT_TRUE(off) << off.message() << host.log();
  EXPECT_EQ(*off, "Quelt is off.") << "a host started by hand was never among the startup apps";
  EXPECT_TRUE(host.child().exited()) << "said off while the host ran";
  EXPECT_NE(host.log().find("stopping: asked to over the control socket"), std::string::npos) << host.log();
  EXPECT_TRUE(viewer::wait_until(
      [&] { return !std::holds_alternative<viewer::LinkLive>(watching.shared()->link_state.get()); }));

  // A process the status names that answers nothing and goes on.
  testing::Child deaf({"60"}, {}, "/bin/sleep");
  auto write_status = [&] {
    Status s;
    s.version = "0";
    s.pid = static_cast<uint32_t>(deaf.pid());
    s.updated = static_cast<uint64_t>(std::time(nullptr));
    // Whole or not at all, as the host writes it: a reader never sees it cut.
    (void)write_file_atomic(host.config() / "status.json", status_file_text(s));
  };
  write_status();
  std::atomic<bool> writing{true};
  std::thread status([&] {
    while (writing) {
      std::this_thread::sleep_for(300ms);
      write_status();
    }
  });
  auto refused = jobs.run(TurnOff{});
  writing = false;
  status.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "a Quelt host still runs (pid " + std::to_string(deaf.pid()) +
                                   ") and didn't stop when asked; stop it with: kill " + std::to_string(deaf.pid()));
}

TEST(AppJobsProcess, TheMicrophoneIntoASoundServerOfItsOwn) {
  testing::ScopedEnv no_override("QUELT_MIC_DEVICE", std::nullopt);
  testing::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << pulse.reason();
  Jobs jobs;
  auto installed = jobs.run(InstallMicrophone{});
  ASSERT_TRUE(installed) << installed.message();
  EXPECT_EQ(*installed,
            "Installed Quelt Microphone: while a viewer's mic is on, apps here can pick \"Microphone (Quelt "
            "Microphone)\".");
  auto again = jobs.run(InstallMicrophone{});
  ASSERT_TRUE(again) << again.message();
  EXPECT_EQ(*again,
            "The microphone is ready: while a viewer's mic is on, apps here can pick \"Microphone (Quelt "
            "Microphone)\".");
}

// The programs installed in a prefix of the test's own, with a private user
// manager, a fresh configuration folder and Tailscale signed out; a host the
// supervisor started is stopped at the end.
class ManagedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!manager.unavailable().empty()) GTEST_SKIP() << "no private user manager: " << manager.unavailable();
    tailscale.set("status.json", R"({"BackendState":"NeedsLogin"})");
    ASSERT_TRUE(testing::install_programs(bin)) << "the build and the temporary folder are on different file systems";
  }
  void TearDown() override {
    if (manager.unavailable().empty()) agent_signal(config, kAgentStop);
  }
  testing::PrivateUserManager manager;
  testing::TempDir dir;
  const fs::path bin = dir.path() / "prefix" / "bin";
  const fs::path config = dir.path() / "config";
  testing::FakeTailscale tailscale;
  testing::ScopedEnv cfg{"QUELT_CONFIG_DIR", config.string()};
  testing::ScopedEnv machine{"QUELT_MACHINE_DIR", (dir.path() / "etc").string()};
  testing::ScopedEnv display{"DISPLAY", ":99"};
};

TEST_F(ManagedHost, RestartAndTurnOff) {
  auto setup = testing::run_installed(bin / "quelt-host", {"setup", "--yes", "--json"});
  ASSERT_EQ(setup.exit_code, 0) << setup.err;
  pid_t first = 0;
  ASSERT_TRUE(testing::eventually(
      [&] {
        first = testing::status_pid(config);
        return first != 0 && ::kill(first, 0) == 0;
      },
      30s));

  Jobs jobs;
  auto restarted = jobs.run(RestartHost{});
  ASSERT_TRUE(restarted) << restarted.message();
  EXPECT_EQ(*restarted, "Quelt restarted. Viewers reconnect by themselves.");
  // The text came once the fresh status was back: a new host is running.
  const pid_t after = testing::status_pid(config);
  EXPECT_NE(after, first);
  EXPECT_EQ(::kill(after, 0), 0);

  auto off = jobs.run(TurnOff{});
  ASSERT_TRUE(off) << off.message();
  EXPECT_EQ(*off, "Quelt is off and removed from startup apps.");
  EXPECT_TRUE(testing::eventually([&] { return ::kill(after, 0) != 0; }, 30s));
  EXPECT_EQ(manager.property("quelt.service", "ActiveState"), "inactive");
  EXPECT_FALSE(fs::exists(manager.home() / ".config" / "systemd" / "user" / "quelt.service"));
}

TEST_F(ManagedHost, TurningOnFromTheApp) {
  // Beside the supervisor, as the app's library is beside it when installed.
  std::error_code ec;
  fs::create_hard_link(testing::build_program("tests/host/turn_on_program"), bin / "turn-on", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_FALSE(fs::exists(config / "settings.json"));

  auto on = testing::run_installed(bin / "turn-on", {});
  ASSERT_EQ(on.exit_code, 0) << on.err;
  // Back only once the host wrote a fresh status: it runs now.
  const pid_t host = testing::status_pid(config);
  ASSERT_NE(host, 0);
  EXPECT_EQ(::kill(host, 0), 0);
  EXPECT_EQ(manager.property("quelt.service", "ActiveState"), "active");
  EXPECT_EQ(manager.property("quelt.service", "UnitFileState"), "enabled");
  EXPECT_TRUE(settings_load().ask_guests) << "the first run asks before letting guests in";

  Jobs jobs;
  auto off = jobs.run(TurnOff{});
  ASSERT_TRUE(off) << off.message();
  EXPECT_TRUE(testing::eventually([&] { return ::kill(host, 0) != 0; }, 30s));
}

}  // namespace
}  // namespace quelt::app
