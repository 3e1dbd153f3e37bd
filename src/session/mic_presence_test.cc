#include "session/mic_presence.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quelt::session {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

std::string this_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A check that takes a while, says `answer`, and notes where it ran.
struct SlowCheck {
  std::atomic<bool> answer{true};
  std::chrono::milliseconds takes{150ms};
  std::mutex mu;
  std::vector<std::string> threads;
  std::function<bool()> fn() {
    return [this] {
      std::this_thread::sleep_for(takes);
      std::lock_guard lock(mu);
      threads.push_back(this_thread_name());
      return answer.load();
    };
  }
};

class Runtime4 {
 public:
  Runtime4() {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime4() {
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  std::future<bool> get(MicPresence& p) { return asio::co_spawn(io_, p.get(), asio::use_future); }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

TEST(MicPresence, WelcomesThatComeTogetherShareOneCheckOnTheBlockingPool) {
  SlowCheck check;
  MicPresence presence(check.fn());
  Runtime4 rt;
  std::vector<std::future<bool>> got;
  for (int i = 0; i < 20; ++i) got.push_back(rt.get(presence));
  for (auto& f : got) {
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
  EXPECT_EQ(presence.checks(), 1u);
  ASSERT_EQ(check.threads.size(), 1u);
  EXPECT_EQ(check.threads[0], "quelt-blocking");
  // Fresh: no new check.
  EXPECT_TRUE(rt.get(presence).get());
  EXPECT_EQ(presence.checks(), 1u);
}

TEST(MicPresence, AStaleAnswerIsGivenAtOnceWhileANewCheckRuns) {
  SlowCheck check;
  MicPresence presence(check.fn(), 50ms);
  Runtime4 rt;
  EXPECT_TRUE(rt.get(presence).get());
  std::this_thread::sleep_for(100ms);
  check.answer = false;
  check.takes = 1s;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(rt.get(presence).get());  // the kept answer, not waiting for the check
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  for (int i = 0; i < 500 && presence.checks() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(presence.checks(), 2u);
  EXPECT_FALSE(rt.get(presence).get());
}

TEST(MicPresence, ASoundServerThatDoesNotAnswerHoldsTheFirstWelcomesOnlyBriefly) {
  SlowCheck check;
  check.takes = 2s;
  MicPresence presence(check.fn(), kMicPresenceFresh, 200ms);
  Runtime4 rt;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt.get(presence).get());  // not known yet
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  for (int i = 0; i < 500 && presence.checks() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(rt.get(presence).get());
  EXPECT_EQ(presence.checks(), 1u);
}

TEST(MicPresence, AnAnswerFoundElsewhereIsKept) {
  SlowCheck check;
  check.answer = false;
  MicPresence presence(check.fn());
  Runtime4 rt;
  EXPECT_FALSE(rt.get(presence).get());
  presence.set(true);
  EXPECT_TRUE(rt.get(presence).get());
  EXPECT_EQ(presence.checks(), 1u);
}

}  // namespace
}  // namespace quelt::session
