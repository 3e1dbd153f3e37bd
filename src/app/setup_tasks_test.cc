// Starting the background host and the turn-on job on a fake clock that the
// poll's sleeps move, with the wizard's state checked directly.
#include "app/setup_tasks.h"

#include <gtest/gtest.h>

#include "paths/paths.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kWall = 2'000'000'000;

struct Rig {
  std::vector<std::string> log;
  std::chrono::steady_clock::time_point clock{};
  std::optional<Status> status;
  Result<void> enabled = {};
  bool cert = true;
  int reads = 0;

  BackgroundHostOps host() {
    BackgroundHostOps o;
    o.enable = [this] {
      log.push_back("enable");
      return enabled;
    };
    o.poll.read = [this] {
      ++reads;
      return status;
    };
    // The wall clock moves with the fake one: a status stays as old as it was plus the wait.
    o.poll.wall_now = [this] { return kWall + static_cast<uint64_t>((clock - decltype(clock){}) / 1s); };
    o.poll.now = [this] { return clock; };
    o.poll.sleep = [this](std::chrono::milliseconds d) { clock += d; };
    return o;
  }
  TurnOnOps turn_on() {
    TurnOnOps o;
    o.first_run = [this] { log.push_back("first run"); };
    o.fetch_cert = [this] {
      log.push_back("cert");
      return cert;
    };
    o.host = host();
    return o;
  }
};

Status written(uint64_t at) {
  Status s;
  s.updated = at;
  s.url = "http://127.0.0.1:8080";
  return s;
}

TEST(SetupStart, AFreshStatusAtTheFirstPoll) {
  for (const uint64_t at : {kWall, kWall - 5, kWall + 30}) {  // a time ahead counts as fresh
    Rig rig;
    rig.status = written(at);
    ASSERT_TRUE(setup_start_background_host(rig.host()));
    EXPECT_EQ(rig.log, std::vector<std::string>{"enable"});
    EXPECT_EQ(rig.reads, 1);
    EXPECT_EQ(rig.clock.time_since_epoch(), 0s);
  }
}

TEST(SetupStart, AnOldStatusKeepsPollingThenFails) {
  testing::ConfigEnv env;
  Rig rig;
  rig.status = written(kWall - 6);
  auto r = setup_start_background_host(rig.host());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "Quelt didn't start. Check " + (host_log_dir() / "host.log").string() + " and " +
                             (host_log_dir() / "agent.log").string() + ".");
  EXPECT_GE(rig.clock.time_since_epoch(), 20s);
  EXPECT_LE(rig.clock.time_since_epoch(), 20s + 300ms);
  EXPECT_GE(rig.reads, 60);
}

TEST(SetupStart, AFailingLauncherReturnsAtOnce) {
  Rig rig;
  rig.enabled = make_error("add Quelt to the programs that start at sign-in: denied");
  rig.status = written(kWall);
  auto r = setup_start_background_host(rig.host());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "add Quelt to the programs that start at sign-in: denied");
  EXPECT_EQ(rig.reads, 0);
}

TEST(SetupStart, TheCertificateFirstWhenReadyAndItsFailureStillStarts) {
  struct Case {
    bool ready, cert;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {true, true, {"first run", "cert", "enable"}},
      {true, false, {"first run", "cert", "enable"}},
      {false, true, {"first run", "enable"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.cert = c.cert;
    rig.status = written(kWall);
    EXPECT_TRUE(setup_turn_on_job(rig.turn_on(), c.ready));
    EXPECT_EQ(rig.log, c.log);
  }
}

TEST(SetupStart, OnlyACurrentResultChangesTheWizard) {
  SetupState started;
  started.step = 1;
  started.generation = 4;
  started.busy = true;
  const TurnOnRequest request{4, 1, false};
  struct Case {
    std::optional<SetupState> before;
    Result<void> result;
    TurnOnApplied applied;
    std::optional<SetupState> after;
  };
  // The step is the caller's to move: it goes on to the Connect step.
  SetupState moved = started;
  moved.busy = false;
  SetupState failed = started;
  failed.busy = false;
  failed.error = "Quelt didn't start.";
  SetupState newer = started;
  newer.generation = 5;
  SetupState elsewhere = started;
  elsewhere.step = 2;
  const Case cases[] = {
      {started, Result<void>{}, TurnOnApplied::started, moved},
      {started, make_error("Quelt didn't start."), TurnOnApplied::failed, failed},
      {newer, Result<void>{}, TurnOnApplied::stale, newer},
      {elsewhere, make_error("x"), TurnOnApplied::stale, elsewhere},
      {std::nullopt, Result<void>{}, TurnOnApplied::stale, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<SetupState> setup = c.before;
    EXPECT_EQ(setup_apply_turn_on(setup, request, c.result), c.applied);
    EXPECT_EQ(setup, c.after);
  }
}

}  // namespace
}  // namespace quelt::app
