// The text-focus watch over a focus check of the test's own: what a viewer
// hears after its input events, on a runtime of the test's own.
#include "computer/text_focus.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <mutex>
#include <vector>

namespace quelt::computer {
namespace {

using namespace std::chrono_literals;

class TextFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watch_->check = [this] {
      std::lock_guard lock(mu_);
      ++asked_;
      return answer_;
    };
  }

  void input() {
    text_focus_after_input(
        watch_,
        [this](bool on) {
          std::lock_guard lock(mu_);
          sent_.push_back(on);
        },
        io_.get_executor());
  }
  // Runs the checks until they are all done (the last ends 450 ms in).
  void settle() {
    io_.restart();
    io_.run_for(700ms);
  }
  void answer(int a) {
    std::lock_guard lock(mu_);
    answer_ = a;
  }
  std::vector<bool> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  int asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

  boost::asio::io_context io_;
  std::shared_ptr<TextFocusWatch> watch_ = std::make_shared<TextFocusWatch>();
  std::mutex mu_;
  int answer_ = 1, asked_ = 0;
  std::vector<bool> sent_;
};

TEST_F(TextFocusTest, AViewerThatDoesntWatchHearsNothing) {
  for (int i = 0; i < 3; ++i) input();
  settle();
  EXPECT_EQ(asked(), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(watch_->generation.load(), 0u);
}

TEST_F(TextFocusTest, OnlyChangesAreSent) {
  watch_->watching = true;
  input();
  settle();
  EXPECT_EQ(asked(), 3);  // at 20, 120 and 450 ms
  EXPECT_EQ(sent(), std::vector<bool>{true});
  input();  // the same field again
  settle();
  EXPECT_EQ(sent(), std::vector<bool>{true});
  answer(0);
  input();
  settle();
  EXPECT_EQ(sent(), (std::vector<bool>{true, false}));
  // A focus that can't be read sends nothing and keeps what was sent.
  answer(2);
  input();
  settle();
  EXPECT_EQ(sent(), (std::vector<bool>{true, false}));
  answer(0);
  input();
  settle();
  EXPECT_EQ(sent(), (std::vector<bool>{true, false}));
}

TEST_F(TextFocusTest, ABurstLeavesOnlyTheNewestChecking) {
  watch_->watching = true;
  boost::asio::steady_timer gap(io_);
  for (int i = 0; i < 6; ++i) {
    input();
    gap.expires_after(5ms);
    gap.wait();  // the runtime isn't run: the earlier tasks haven't woken yet
  }
  settle();
  EXPECT_EQ(asked(), 3);
  EXPECT_EQ(sent(), std::vector<bool>{true});
  EXPECT_EQ(watch_->generation.load(), 6u);
}

}  // namespace
}  // namespace quelt::computer
