#include "app/jobs.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "app/fake_executor.h"

namespace quelt::app {
namespace {

// The app's side of the gate, recording what reached it in order.
class RecordingHooks final : public AppHooks {
 public:
  bool quitting() const override { return quitting_; }
  bool window_open(WindowId window) const override { return open.count(window) != 0; }
  void show_notice(WindowId window, Notice notice) override {
    events.push_back("notice " + std::to_string(window) + " " +
                     (notice.kind == Notice::Kind::error ? "error " : "success ") + notice.text);
  }
  void refresh_host_state() override { events.push_back("refresh"); }

  bool quitting_ = false;
  std::set<WindowId> open{1};
  std::vector<std::string> events;
};

struct Rig {
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();
  RecordingHooks hooks;
  std::shared_ptr<AppContext> app = std::make_shared<AppContext>(AppContext{ui, background, &hooks});
};

TEST(JobRunner, NothingRunsInsideTheHandler) {
  Rig rig;
  int runs = 0;
  spawn_background_job(rig.app, 1, [&]() -> JobResult {
    ++runs;
    return std::string("done");
  });
  EXPECT_EQ(rig.background->queued(), 0u);
  EXPECT_EQ(runs, 0);
  rig.ui->run_ready();
  EXPECT_EQ(runs, 0) << "the job runs on the background, not on the UI thread";
  ASSERT_TRUE(rig.background->run_oldest());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(rig.hooks.events.empty()) << "the outcome waits for the UI thread";
  rig.ui->run_ready();
  EXPECT_EQ(rig.hooks.events, (std::vector<std::string>{"notice 1 success done", "refresh"}));
}

TEST(JobRunner, OutcomesAndGate) {
  enum class Then { nothing, close_window, quit, drop_app };
  struct Case {
    const char* name;
    JobResult result;
    Then then;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"success text", std::string("Saved."), Then::nothing, {"notice 1 success Saved.", "refresh"}},
      {"empty text: no notice, still a refresh", std::string(), Then::nothing, {"refresh"}},
      {"error with causes",
       make_error("Quelt isn't answering there: connection refused: no socket"),
       Then::nothing,
       {"notice 1 error Quelt isn't answering there: connection refused: no socket", "refresh"}},
      {"window closed meanwhile", std::string("Saved."), Then::close_window, {}},
      {"quitting meanwhile", make_error("failed"), Then::quit, {}},
      {"app gone meanwhile", std::string("Saved."), Then::drop_app, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    bool effect = false;
    spawn_background_job(rig.app, 1, [&effect, result = c.result] {
      effect = true;
      return result;
    });
    rig.ui->run_ready();
    switch (c.then) {
      case Then::nothing: break;
      case Then::close_window: rig.hooks.open.clear(); break;
      case Then::quit: rig.hooks.quitting_ = true; break;
      case Then::drop_app: rig.app.reset(); break;
    }
    ASSERT_TRUE(rig.background->run_oldest());
    rig.ui->run_ready();
    EXPECT_TRUE(effect) << "the job's effects stay whatever happens to its report";
    EXPECT_EQ(rig.hooks.events, c.events);
  }
}

TEST(JobRunner, TwoClicksRunTwoJobsReportedAsTheyFinish) {
  Rig rig;
  rig.hooks.open.insert(2);
  spawn_background_job(rig.app, 1, [] { return JobResult(std::string("first")); });
  spawn_background_job(rig.app, 2, [] { return JobResult(std::string("second")); });
  rig.ui->run_ready();
  ASSERT_EQ(rig.background->queued(), 2u) << "both run, neither merged nor refused";
  ASSERT_TRUE(rig.background->run_newest());
  rig.ui->run_ready();
  ASSERT_TRUE(rig.background->run_oldest());
  rig.ui->run_ready();
  EXPECT_EQ(rig.hooks.events,
            (std::vector<std::string>{"notice 2 success second", "refresh", "notice 1 success first", "refresh"}));
}

TEST(NotifyResult, OneNoticeOrNone) {
  RecordingHooks hooks;
  notify_result(hooks, 4, std::string());
  EXPECT_TRUE(hooks.events.empty());
  notify_result(hooks, 4, make_error("a: b"));
  notify_result(hooks, 4, std::string("ok"));
  EXPECT_EQ(hooks.events, (std::vector<std::string>{"notice 4 error a: b", "notice 4 success ok"}));
}

}  // namespace
}  // namespace quelt::app
