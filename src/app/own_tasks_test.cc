// The update and link tasks on the fake executors: their own endings, in order.
#include "app/own_tasks.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/fake_executor.h"

namespace quelt::app {
namespace {

// Notices, refreshes and the tasks' own steps in one list, in order.
class StepHooks final : public AppHooks {
 public:
  explicit StepHooks(std::vector<std::string>& steps) : steps_(steps) {}
  bool quitting() const override { return quitting_; }
  bool window_open(WindowId window) const override { return window == 1 && open_; }
  void show_notice(WindowId, Notice notice) override {
    steps_.push_back((notice.kind == Notice::Kind::error ? "error " : "success ") + notice.text);
  }
  void refresh_host_state() override { steps_.push_back("refresh"); }
  bool quitting_ = false;
  bool open_ = true;

 private:
  std::vector<std::string>& steps_;
};

struct TaskRig {
  std::vector<std::string> steps;
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();
  StepHooks hooks{steps};
  std::shared_ptr<AppContext> app = std::make_shared<AppContext>(AppContext{ui, background, &hooks});
  bool installing = true;

  UpdateTask update(Result<std::string> installed) {
    UpdateTask t;
    t.install = [this, installed] {
      steps.push_back("install");
      return installed;
    };
    t.clear_installing = [this] {
      installing = false;
      steps.push_back("flag off");
    };
    t.relaunch_later = [this] { steps.push_back("relaunch"); };
    t.quit = [this] { steps.push_back("quit"); };
    return t;
  }
  void finish() {
    ASSERT_TRUE(background->run_oldest());
    ui->run_ready();
  }
};

constexpr const char* kUnfinished = "the update didn't finish; see update.log in Quelt's logs";

TEST(UpdateTask, AFailureClearsTheFlagBeforeItsError) {
  TaskRig rig;
  spawn_update_task(rig.app, 1, rig.update(make_error(kUnfinished)));
  EXPECT_TRUE(rig.installing) << "nothing changes before the work has run";
  rig.finish();
  EXPECT_FALSE(rig.installing);
  EXPECT_EQ(rig.steps, (std::vector<std::string>{"install", "flag off", std::string("error ") + kUnfinished}));
}

TEST(UpdateTask, ASuccessSaysReopeningRelaunchesAndQuitsWithoutARefresh) {
  TaskRig rig;
  spawn_update_task(rig.app, 1, rig.update(std::string("0.22.0")));
  rig.finish();
  EXPECT_EQ(rig.steps,
            (std::vector<std::string>{"install", "success Updated to 0.22.0. Reopening\u2026", "relaunch", "quit"}));
  EXPECT_TRUE(rig.installing) << "the app quits installing; the relaunch starts afresh";
}

TEST(UpdateTask, WithoutItsWindowOnlyTheFlagComesBack) {
  TaskRig failed;
  spawn_update_task(failed.app, 1, failed.update(make_error(kUnfinished)));
  failed.hooks.open_ = false;
  failed.finish();
  EXPECT_EQ(failed.steps, (std::vector<std::string>{"install", "flag off"}));

  TaskRig done;
  spawn_update_task(done.app, 1, done.update(std::string("0.22.0")));
  done.hooks.open_ = false;
  done.finish();
  EXPECT_EQ(done.steps, (std::vector<std::string>{"install"}));

  TaskRig quitting;
  spawn_update_task(quitting.app, 1, quitting.update(make_error(kUnfinished)));
  quitting.hooks.quitting_ = true;
  quitting.finish();
  EXPECT_EQ(quitting.steps, (std::vector<std::string>{"install"}));
}

struct LinkPage {
  bool in_progress = true;
  MadeLink shown{"https://old.example/l/1", "old", ""};
};

LinkTask link_task(TaskRig& rig, LinkPage& page, Result<MadeLink> made) {
  LinkTask t;
  t.make = [&rig, made] {
    rig.steps.push_back("make");
    return made;
  };
  t.clear_in_progress = [&rig, &page] {
    page.in_progress = false;
    rig.steps.push_back("flag off");
  };
  t.show = [&rig, &page](MadeLink link) {
    page.shown = std::move(link);
    rig.steps.push_back("show");
  };
  t.redraw = [&rig] { rig.steps.push_back("redraw"); };
  return t;
}

TEST(LinkTask, AFailureKeepsTheShownLinkAndSaysWhy) {
  TaskRig rig;
  LinkPage page;
  spawn_link_task(rig.app, 1, link_task(rig, page, make_error("remote access is off")));
  rig.finish();
  EXPECT_EQ(rig.steps,
            (std::vector<std::string>{"make", "flag off", "error remote access is off", "refresh", "redraw"}));
  EXPECT_FALSE(page.in_progress);
  EXPECT_EQ(page.shown.url, "https://old.example/l/1");
}

TEST(LinkTask, ASuccessReplacesTheLinkWithoutANotice) {
  TaskRig rig;
  LinkPage page;
  const MadeLink made{"https://new.example/l/2", "Works for 1 hour.", ""};
  spawn_link_task(rig.app, 1, link_task(rig, page, made));
  rig.finish();
  EXPECT_EQ(rig.steps, (std::vector<std::string>{"make", "flag off", "show", "refresh", "redraw"}));
  EXPECT_EQ(page.shown, made);

  TaskRig gone;
  LinkPage untouched;
  spawn_link_task(gone.app, 1, link_task(gone, untouched, made));
  gone.hooks.open_ = false;
  gone.finish();
  EXPECT_EQ(gone.steps, (std::vector<std::string>{"make"}));
  EXPECT_EQ(untouched.shown.url, "https://old.example/l/1");
}

}  // namespace
}  // namespace quelt::app
