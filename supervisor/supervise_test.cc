#include "supervisor/supervise.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace quelt::supervisor {
namespace {

using namespace std::chrono_literals;

// A scripted world: each start either fails or runs the host for a while;
// each wait answers from a script of wakes, and time moves only by what the
// script says.
class FakeWorld : public World {
 public:
  struct Step {
    Wake wake;
    std::chrono::seconds after{0};  // time passing before the wake
    HostEnd end{};
  };
  std::deque<bool> starts;  // true: the start works; when empty, it works
  std::deque<Step> wakes;
  std::vector<std::string> lines;
  std::vector<std::optional<Millis>> limits;
  int started = 0;
  int ended = 0;
  std::chrono::steady_clock::time_point clock{};

  std::chrono::steady_clock::time_point now() override { return clock; }
  Result<void> start_host(const std::filesystem::path&) override {
    bool works = starts.empty() ? true : starts.front();
    if (!starts.empty()) starts.pop_front();
    if (!works) return make_error("No such file or directory");
    ++started;
    return {};
  }
  Woken wait(std::optional<Millis> limit) override {
    limits.push_back(limit);
    if (wakes.empty()) return {Wake::Stop, {}};
    Step s = wakes.front();
    wakes.pop_front();
    clock += s.after;
    if (s.wake == Wake::TimedOut && limit) clock += *limit;
    return {s.wake, s.end};
  }
  void end_host() override { ++ended; }
  void put_back_after(const std::filesystem::path&) override { ++put_back; }
  int put_back = 0;
  void log(std::string_view text) override { lines.emplace_back(text); }
};

TEST(SupervisorBackoff, DoublesUpToThirty) {
  const int want[] = {2, 4, 8, 16, 30, 30, 30};
  for (int streak = 0; streak < 7; ++streak) EXPECT_EQ(backoff_delay(streak).count(), want[streak]) << streak;
}

TEST(SupervisorLoop, QuickCrashesBackOffFourToThirtyThenALongRunResets) {
  FakeWorld w;
  for (int i = 0; i < 5; ++i) {
    w.wakes.push_back({Wake::HostEnded, 1s, {3, 0}});
    w.wakes.push_back({Wake::TimedOut});
  }
  w.wakes.push_back({Wake::HostEnded, 30s, {-1, 9}});
  w.wakes.push_back({Wake::TimedOut});
  w.wakes.push_back({Wake::HostEnded, 0s, {0, 0}});
  supervise_loop(w, "/opt/quelt/bin/quelt");
  std::vector<std::string> want;
  for (int d : {4, 8, 16, 30, 30})
    want.push_back("the host exited (3); starting it again in " + std::to_string(d) + "s");
  want.push_back("the host exited (signal 9); starting it again in 2s");
  want.push_back("the host quit; stopping");
  EXPECT_EQ(w.lines, want);
  EXPECT_EQ(w.started, 7);
  EXPECT_EQ(w.put_back, 7) << "after each end, the clean one too";
  EXPECT_EQ(w.ended, 0);
  // Waits for the host have no limit, back-offs have theirs.
  EXPECT_EQ(w.limits[0], std::nullopt);
  EXPECT_EQ(w.limits[1], Millis(4000));
  EXPECT_EQ(w.limits[11], Millis(2000));
}

// A host ended by a Stop or a Restart (killed when deaf to SIGTERM) may
// have left its privacy screen up: the put-back follows those ends too.
TEST(SupervisorLoop, StopAndRestartPutTheDisplaysBack) {
  FakeWorld w;
  w.wakes.push_back({Wake::Restart});
  w.wakes.push_back({Wake::Stop});
  supervise_loop(w, "/opt/quelt/bin/quelt");
  EXPECT_EQ(w.ended, 2);
  EXPECT_EQ(w.put_back, 2);
}

struct Case {
  const char* name;
  std::deque<bool> starts;
  std::deque<FakeWorld::Step> wakes;
  std::vector<std::string> lines;
  int started;
  int ended;
};

class SupervisorCases : public ::testing::TestWithParam<Case> {};

TEST_P(SupervisorCases, LogsAndStartsAsExpected) {
  const Case& c = GetParam();
  FakeWorld w;
  w.starts = c.starts;
  w.wakes = c.wakes;
  supervise_loop(w, "/opt/quelt/bin/quelt");
  EXPECT_EQ(w.lines, c.lines);
  EXPECT_EQ(w.started, c.started);
  EXPECT_EQ(w.ended, c.ended);
  EXPECT_TRUE(w.wakes.empty()) << "the loop ended before the script did";
}

const Case kCases[] = {
    {"CleanExitEndsSupervision", {}, {{Wake::HostEnded, 0s, {0, 0}}}, {"the host quit; stopping"}, 1, 0},
    {"UnreadableCodeIsACrash",
     {},
     {{Wake::HostEnded, 0s, {-1, 0}}, {Wake::Stop}},
     {"the host exited (-1); starting it again in 4s", "stopping"},
     1,
     0},
    {"StopDuringBackoffStartsNothing",
     {},
     {{Wake::HostEnded, 0s, {75, 0}}, {Wake::Stop}},
     {"the host exited (75); starting it again in 4s", "stopping"},
     1,
     0},
    {"RestartDuringBackoffStartsAtOnceKeepingTheStreak",
     {},
     {{Wake::HostEnded, 0s, {1, 0}}, {Wake::Restart}, {Wake::HostEnded, 0s, {1, 0}}, {Wake::Stop}},
     {"the host exited (1); starting it again in 4s", "the host exited (1); starting it again in 8s", "stopping"},
     2,
     0},
    {"RestartWhileRunningEndsTheHostAndResetsTheStreak",
     {},
     {{Wake::HostEnded, 0s, {1, 0}}, {Wake::TimedOut}, {Wake::Restart}, {Wake::HostEnded, 0s, {1, 0}}, {Wake::Stop}},
     {"the host exited (1); starting it again in 4s", "restarting the host",
      "the host exited (1); starting it again in 4s", "stopping"},
     3,
     1},
    {"StopWhileRunningEndsTheHost", {}, {{Wake::Stop}}, {"stopping"}, 1, 1},
    {"FailedStartRetriesUntilStop",
     {false, false},
     {{Wake::TimedOut}, {Wake::Stop}},
     {"can't start /opt/quelt/bin/quelt: No such file or directory",
      "can't start /opt/quelt/bin/quelt: No such file or directory", "stopping"},
     0,
     0},
    {"RestartCutsTheFailedStartWait",
     {false},
     {{Wake::Restart}, {Wake::HostEnded, 0s, {0, 0}}},
     {"can't start /opt/quelt/bin/quelt: No such file or directory", "the host quit; stopping"},
     1,
     0},
};

INSTANTIATE_TEST_SUITE_P(Table, SupervisorCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SupervisorLoop, FailedStartWaitsTenSeconds) {
  FakeWorld w;
  w.starts = {false};
  w.wakes = {{Wake::Stop}};
  supervise_loop(w, "quelt");
  ASSERT_EQ(w.limits.size(), 1u);
  EXPECT_EQ(w.limits[0], Millis(10000));
}

}  // namespace
}  // namespace quelt::supervisor
