#include "app/executor.h"

#include <gtest/gtest.h>

#include "app/fake_executor.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quelt::app {
namespace {

using std::chrono::milliseconds;

TEST(Timer, TicksOnItsIntervalUntilStopped) {
  auto ui = std::make_shared<FakeUi>();
  int ticks = 0;
  auto timer = std::make_unique<Timer>(ui, milliseconds(1000), [&] { ++ticks; });
  ui->advance(milliseconds(999));
  EXPECT_EQ(ticks, 0);
  ui->advance(milliseconds(1));
  EXPECT_EQ(ticks, 1);
  ui->advance(milliseconds(3000));
  EXPECT_EQ(ticks, 4);
  timer.reset();
  ui->advance(milliseconds(5000));
  EXPECT_EQ(ticks, 4) << "a dropped timer's posted tick does nothing";
}

TEST(Timer, StopFromItsOwnTick) {
  auto ui = std::make_shared<FakeUi>();
  int ticks = 0;
  Timer* self = nullptr;
  Timer timer(ui, milliseconds(10), [&] {
    if (++ticks == 2) self->stop();
  });
  self = &timer;
  ui->advance(milliseconds(100));
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(ui->pending(), 0u);
}

TEST(ThreadBackground, RunsOffTheCallingThread) {
  auto background = make_thread_background();
  std::promise<std::thread::id> ran;
  auto id = ran.get_future();
  background->run([&] { ran.set_value(std::this_thread::get_id()); });
  ASSERT_EQ(id.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quelt::app

namespace quelt::app {
namespace {

TEST(JoinedBackground, StopWaitsForWorkHandedOverAndDropsLaterWork) {
  auto background = make_joined_background(2);
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    background->run([&done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++done;
    });
  }
  background->stop_and_join();
  EXPECT_EQ(done.load(), 5) << "what was handed over ran to its end";
  background->run([&done] { ++done; });
  background->stop_and_join();
  EXPECT_EQ(done.load(), 5) << "work after the stop never runs";
}

}  // namespace
}  // namespace quelt::app

namespace quelt::app {
namespace {

struct Owner {
  std::vector<std::string> seen;
};

TEST(WorkThen, TheAnswerReachesItsOwnerOnTheUiOnlyWhileTheOwnerLives) {
  auto ui = std::make_shared<FakeUi>();
  FakeBackground background;
  auto owner = std::make_shared<Owner>();
  const auto answer = [](std::string text) { return [text] { return text; }; };
  const auto keep = [](Owner& o, std::string text) { o.seen.push_back(std::move(text)); };
  work_then(ui, background, std::weak_ptr<Owner>(owner), answer("one"), keep);
  work_then(ui, background, std::weak_ptr<Owner>(owner), answer("two"), keep);
  ui->run_ready();
  EXPECT_TRUE(owner->seen.empty()) << "nothing before the work ran";
  ASSERT_TRUE(background.run_newest());
  EXPECT_TRUE(owner->seen.empty()) << "the answer waits for the UI thread";
  ui->run_ready();
  EXPECT_EQ(owner->seen, std::vector<std::string>{"two"});
  ASSERT_TRUE(background.run_oldest());
  std::weak_ptr<Owner> gone = owner;
  owner.reset();
  EXPECT_TRUE(gone.expired()) << "neither the work nor its answer holds the owner";
  EXPECT_EQ(ui->run_ready(), 1U) << "the answer still comes back, to be dropped";
}

TEST(WorkThen, ALifetimeEndedDropsTheAnswerAndTheWorkLetsGoOfItsCapturesOnItsThread) {
  auto ui = std::make_shared<FakeUi>();
  FakeBackground background;
  int answers = 0;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  bool released_before_answer = false;
  {
    Lifetime life;
    work_then(
        ui, background, life, [held = std::move(held)] { return *held; }, [&](int value) { answers += value; });
    work_then(
        ui, background, life, [] {}, [&] { ++answers; });
    ASSERT_TRUE(background.run_oldest());
    released_before_answer = watch.expired();
    ASSERT_TRUE(background.run_oldest());
    ui->run_ready();
    EXPECT_EQ(answers, 8) << "an answer and a bare done, both while alive";
    work_then(
        ui, background, life, [] { return 1; }, [&](int value) { answers += value; });
    ASSERT_TRUE(background.run_oldest());
    life.end();
    ui->run_ready();
  }
  EXPECT_TRUE(released_before_answer) << "the work's captures go with the work, not with the answer";
  EXPECT_EQ(answers, 8) << "an answer after the end is dropped";
}

}  // namespace
}  // namespace quelt::app
