#include "cli/service_commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <deque>

namespace quelt::cli {
namespace {

using namespace std::chrono_literals;

// Status records as the restart sees them, a clock moved by its sleeps.
struct Scripted {
  bool installed = true;
  std::deque<std::optional<Status>> records;
  std::optional<Status> last;
  int starts = 0;
  std::chrono::steady_clock::time_point clock{};

  RestartOps ops() {
    RestartOps o;
    o.installed = [this] { return installed; };
    o.read_status = [this] {
      if (!records.empty()) {
        last = records.front();
        records.pop_front();
      }
      return last;
    };
    o.start = [this]() -> Result<void> {
      ++starts;
      return {};
    };
    o.sleep = [this](std::chrono::milliseconds d) { clock += d; };
    o.now = [this] { return clock; };
    return o;
  }
};

// Live processes for the hosts' pids (a record of a dead one reads as no
// host): the first host, a stale one between, and the one after the restart.
const uint32_t kOld = 1, kBetween = static_cast<uint32_t>(::getppid()), kNew = static_cast<uint32_t>(::getpid());

Status record(uint32_t pid, bool fresh = true) {
  Status s;
  s.pid = pid;
  s.updated = static_cast<uint64_t>(std::time(nullptr)) - (fresh ? 0 : 60);
  return s;
}

TEST(ServiceRestart, WaitsForAFreshRecordUnderANewPid) {
  Scripted s;
  s.records = {record(kOld), record(kOld), record(kBetween, false), record(kNew)};
  std::string out;
  ASSERT_TRUE(restart_command(s.ops(), [&](std::string_view t) { out += t; }));
  EXPECT_EQ(out, "Quelt restarted (pid " + std::to_string(kNew) + "). Viewers reconnect by themselves.\n");
  EXPECT_EQ(s.starts, 1);
}

TEST(ServiceRestart, WithoutAnEarlierHostAnyFreshRecordCounts) {
  Scripted s;
  s.records = {std::nullopt, record(kNew)};
  auto pid = service_restart(s.ops());
  ASSERT_TRUE(pid);
  EXPECT_EQ(*pid, kNew);
}

TEST(ServiceRestart, GivesUpAfterTwentySecondsAndNeedsTheLauncher) {
  Scripted s;
  s.records = {record(kOld)};
  auto pid = service_restart(s.ops());
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.message(), "Quelt hasn't come back yet; check `quelt status` and the logs");
  EXPECT_EQ(s.clock - std::chrono::steady_clock::time_point{}, 20s);

  Scripted none;
  none.installed = false;
  auto refused = service_restart(none.ops());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "Quelt isn't installed as a background service; run `quelt setup`");
  EXPECT_EQ(none.starts, 0);
}

}  // namespace
}  // namespace quelt::cli
