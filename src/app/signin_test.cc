// The account sign-in task on the fake clock, with the service's answers
// and the browser faked: attempt numbers, the texts shown, sign-out and a
// window closed while polling.
#include "app/signin.h"

#include <gtest/gtest.h>

#include "app/store_fakes_test.h"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;
using store_fakes::FakeWorld;
using Hooks = store_fakes::RecordingHooks;

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = w_.make();
    w_.drain();
    app_ = std::make_shared<AppContext>(AppContext{w_.ui, w_.background, &hooks_});
  }
  static std::vector<AccountComputer> computers(size_t n) {
    std::vector<AccountComputer> out;
    for (size_t i = 0; i < n; ++i) out.push_back({"c" + std::to_string(i), "k", "Computer", true});
    return out;
  }

  FakeWorld w_;
  std::shared_ptr<Store> store_;
  Hooks hooks_;
  std::shared_ptr<AppContext> app_;
};

TEST_F(SignIn, OpensTheLinkPollsEveryTwoSecondsAndCountsTheComputers) {
  struct Case {
    size_t computers;
    const char* text;
  };
  const Case cases[] = {{0, "Signed in. 0 computers on your account."},
                        {1, "Signed in. 1 computer on your account."},
                        {3, "Signed in. 3 computers on your account."}};
  for (const auto& c : cases) {
    hooks_.notices.clear();
    w_.poll_calls = 0;
    w_.polls = {Result<bool>(false), Result<bool>(false), Result<bool>(true)};
    w_.account = AccountList(computers(c.computers));
    account_sign_in_begin(*store_, app_, 1);
    EXPECT_TRUE(store_->sign_in_attempt());
    w_.drain();
    EXPECT_EQ(w_.opened.back(), "https://accounts.example/l/1");
    EXPECT_EQ(w_.poll_calls, 0);
    w_.advance(2s);
    EXPECT_EQ(w_.poll_calls, 1);
    w_.advance(2s);
    w_.advance(2s);
    EXPECT_EQ(w_.poll_calls, 3);
    EXPECT_FALSE(store_->sign_in_attempt());
    ASSERT_TRUE(store_->account_computers());
    EXPECT_EQ(store_->account_computers()->size(), c.computers);
    ASSERT_EQ(hooks_.notices.size(), 1u);
    EXPECT_EQ(hooks_.notices[0], (Notice{Notice::Kind::success, c.text}));
  }
}

TEST_F(SignIn, AnExpiredLinkShowsTheErrorAndClearsTheAttempt) {
  w_.polls = {Result<bool>(false), Result<bool>(make_error("That took too long. Sign in again."))};
  account_sign_in_begin(*store_, app_, 1);
  for (int i = 0; i < 3; ++i) w_.advance(2s);
  EXPECT_FALSE(store_->sign_in_attempt());
  ASSERT_EQ(hooks_.notices.size(), 1u);
  EXPECT_EQ(hooks_.notices[0], (Notice{Notice::Kind::error, "That took too long. Sign in again."}));
  EXPECT_FALSE(store_->account_computers());
}

TEST_F(SignIn, ASecondPressSupersedesTheFirstWithoutAWord) {
  w_.polls = {Result<bool>(false)};
  account_sign_in_begin(*store_, app_, 1);
  w_.advance(2s);
  EXPECT_EQ(*store_->sign_in_attempt(), 1u);
  account_sign_in_begin(*store_, app_, 1);
  EXPECT_EQ(*store_->sign_in_attempt(), 2u);
  w_.drain();
  EXPECT_EQ(w_.opened.size(), 2u);
  const int polls_before = w_.poll_calls;
  w_.polls = {Result<bool>(true)};
  w_.account = AccountList(computers(2));
  w_.advance(2s);
  // Both tasks woke; only the newer one asked and finished.
  EXPECT_EQ(w_.poll_calls, polls_before + 1);
  EXPECT_FALSE(store_->sign_in_attempt());
  ASSERT_EQ(hooks_.notices.size(), 1u);
  EXPECT_EQ(hooks_.notices[0].text, "Signed in. 2 computers on your account.");
}

TEST_F(SignIn, SigningOutDuringPollingCancelsIt) {
  w_.polls = {Result<bool>(false)};
  w_.account_file = true;
  account_sign_in_begin(*store_, app_, 1);
  w_.advance(2s);
  account_sign_out(*store_, app_, 1);
  EXPECT_FALSE(store_->sign_in_attempt());
  EXPECT_FALSE(store_->account_computers());
  w_.drain();
  EXPECT_EQ(w_.sign_outs, 1);
  const int polls = w_.poll_calls;
  w_.advance(10s);
  EXPECT_EQ(w_.poll_calls, polls);
  ASSERT_EQ(hooks_.notices.size(), 1u);
  EXPECT_EQ(hooks_.notices[0], (Notice{Notice::Kind::success, std::string(kSignedOutText)}));
}

TEST_F(SignIn, AWindowClosedWhilePollingStillClearsTheAttemptAndShowsNothing) {
  w_.polls = {Result<bool>(false), Result<bool>(true)};
  w_.account = AccountList(computers(1));
  account_sign_in_begin(*store_, app_, 1);
  w_.drain();
  w_.advance(2s);
  EXPECT_EQ(w_.poll_calls, 1);
  hooks_.open = 0;
  w_.advance(2s);
  EXPECT_FALSE(store_->sign_in_attempt());
  ASSERT_TRUE(store_->account_computers());
  EXPECT_EQ(store_->account_computers()->size(), 1u);
  EXPECT_TRUE(hooks_.notices.empty());
}

TEST_F(SignIn, NoLinkIsAnErrorAndNoBrowser) {
  w_.login = make_error("no link in the answer");
  account_sign_in_begin(*store_, app_, 1);
  w_.drain();
  EXPECT_TRUE(w_.opened.empty());
  EXPECT_FALSE(store_->sign_in_attempt());
  ASSERT_EQ(hooks_.notices.size(), 1u);
  EXPECT_EQ(hooks_.notices[0], (Notice{Notice::Kind::error, "no link in the answer"}));
}

}  // namespace
}  // namespace quelt::app
