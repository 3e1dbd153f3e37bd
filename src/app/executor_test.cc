#include "app/executor.h"

#include <gtest/gtest.h>

#include "app/fake_executor.h"

#include <atomic>
#include <future>
#include <thread>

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
