// Blocking work on the pool: its value, a throw, and a runtime that ends the
// moment the answer is back (as a test's or a command's runtime does).
#include "session/blocking.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <future>
#include <stdexcept>
#include <vector>

#include "testing/run_awaitable.h"

// The work handed to run_blocking: named types with linkage rather than
// lambdas, as the frame the header's template makes of them needs wherever
// this file is compiled (GCC warns of one without, in a unity unit).
namespace quelt::session::blocking_work {

struct Seven {
  int operator()() const { return 7; }
};
struct Throws {
  int operator()() const { throw std::runtime_error("disk gone"); }
};

}  // namespace quelt::session::blocking_work

namespace quelt::session {
namespace {

boost::asio::awaitable<std::optional<int>> seven() {
  auto job = run_blocking(blocking_work::Seven{});
  auto out = co_await std::move(job);
  co_return out;
}

boost::asio::awaitable<std::optional<int>> throws() {
  auto job = run_blocking(blocking_work::Throws{});
  auto out = co_await std::move(job);
  co_return out;
}

TEST(RunBlocking, TheValueOrNoneWhenTheWorkThrew) {
  auto rt = Runtime::build(2);
  ASSERT_TRUE(rt);
  auto value = testing::run_awaitable(**rt, seven());
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  auto none = testing::run_awaitable(**rt, throws());
  ASSERT_TRUE(none);    // finished,
  EXPECT_FALSE(*none);  // without a value
}

TEST(RunBlocking, ARuntimeEndedRightAfterTheAnswerIsNotTouchedAgain) {
  for (int i = 0; i < 300; ++i) {
    auto rt = Runtime::build(2);
    ASSERT_TRUE(rt);
    // Several at once, so pool threads are still finishing their hand-backs
    // when the last answer arrives.
    std::vector<std::future<std::optional<int>>> answers;
    for (int j = 0; j < kBlockingThreads; ++j) {
      answers.push_back(boost::asio::co_spawn((*rt)->context(), seven(), boost::asio::use_future));
    }
    for (auto& a : answers) ASSERT_EQ(a.get(), std::optional<int>(7));
    rt->reset();
  }
}

}  // namespace
}  // namespace quelt::session
