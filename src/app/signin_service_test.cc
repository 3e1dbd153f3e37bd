// The sign-in task against a node account service: the real requests of
// the fleet code, the browser replaced by a recorder, the clock faked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/signin.h"
#include "app/store_fakes_test.h"
#include "fleet/assertion.h"
#include "paths/paths.h"
#include "platform/port_child_testing.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;
using store_fakes::FakeWorld;
using Hooks = store_fakes::RecordingHooks;

class Service {
 public:
  explicit Service(std::vector<std::pair<std::string, std::optional<std::string>>> env)
      : server_(ProcessCommand{.program = "node",
                               .args = {(source_root() / "tests" / "peers" / "account_service.mjs").string()},
                               .env = std::move(env)}),
        base_("http://127.0.0.1:" + server_.port()) {}
  const std::string& base() const { return base_; }
  // The app's requests in order, as "METHOD path status".
  std::vector<std::string> seen() const {
    auto ran = process_run(ProcessCommand{.program = "curl", .args = {"-fsS", "--url", base_ + "/seen"}});
    std::vector<std::string> out;
    if (!ran) return out;
    for (const auto& r : nlohmann::json::parse(ran->out, nullptr, false)) {
      if (r.contains("status")) {
        out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>() + " " +
                      std::to_string(r["status"].get<int>()));
      }
    }
    return out;
  }

 private:
  testing::PortChild server_;
  std::string base_;
};

class SignInService : public ::testing::Test {
 protected:
  void start(std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    service_.emplace(std::move(env));
    ::setenv("QUELT_BASE", service_->base().c_str(), 1);
    StoreSources s = w_.sources();
    s.account_present = [] { return fleet_account_load().has_value(); };
    s.account_computers = fleet_account_computers;
    s.login_start = [] { return fleet_app_login_start(); };
    s.sign_in_finish = account_sign_in_finish;
    s.sign_out = fleet_sign_out;
    store_ = Store::create(w_.ui, w_.background, std::move(s));
    w_.drain();
    app_ = std::make_shared<AppContext>(AppContext{w_.ui, w_.background, &hooks_});
  }
  testing::ScopedEnv base_{"QUELT_BASE", std::nullopt};

  testing::ConfigEnv env_;
  FakeWorld w_;
  std::optional<Service> service_;
  std::shared_ptr<Store> store_;
  Hooks hooks_;
  std::shared_ptr<AppContext> app_;
};

TEST_F(SignInService, APendingAnswerThenTheTokenThenTheComputers) {
  struct Case {
    const char* computers;
    const char* text;
  };
  for (const Case c :
       {Case{"0", "Signed in. 0 computers on your account."}, Case{"1", "Signed in. 1 computer on your account."}}) {
    start({{"ACCOUNT_COMPUTERS", c.computers}, {"ACCOUNT_PENDING_POLLS", "1"}});
    hooks_.notices.clear();
    account_sign_in_begin(*store_, app_, 1);
    w_.drain();
    ASSERT_FALSE(w_.opened.empty());
    EXPECT_EQ(w_.opened.back(), "https://svc.test/login/1");
    w_.advance(2s);  // 202
    EXPECT_TRUE(store_->sign_in_attempt());
    w_.advance(2s);  // 200, then the list
    EXPECT_FALSE(store_->sign_in_attempt());
    ASSERT_EQ(hooks_.notices.size(), 1u);
    EXPECT_EQ(hooks_.notices[0], (Notice{Notice::Kind::success, c.text}));
    ASSERT_TRUE(store_->account_computers());
    EXPECT_EQ(store_->account_computers()->size(), std::stoul(c.computers));
    EXPECT_TRUE(fleet_account_load());
    EXPECT_EQ(service_->seen(), (std::vector<std::string>{"POST /api/app/logins 200", "POST /api/app/token 202",
                                                          "POST /api/app/token 200", "GET /api/app/computers 200"}));
    fleet_sign_out();
  }
}

TEST_F(SignInService, AnExpiredLinkIsNotAskedAbout) {
  start({{"ACCOUNT_LOGIN_SECS", "0"}});
  account_sign_in_begin(*store_, app_, 1);
  w_.drain();
  w_.advance(2s);
  EXPECT_FALSE(store_->sign_in_attempt());
  ASSERT_EQ(hooks_.notices.size(), 1u);
  EXPECT_EQ(hooks_.notices[0], (Notice{Notice::Kind::error, "That took too long. Sign in again."}));
  EXPECT_EQ(service_->seen(), std::vector<std::string>{"POST /api/app/logins 200"});
}

TEST_F(SignInService, ASecondPressSupersedesTheFirst) {
  start({{"ACCOUNT_PENDING_POLLS", "2"}});
  account_sign_in_begin(*store_, app_, 1);
  w_.drain();
  w_.advance(2s);  // the first link's poll: 202
  account_sign_in_begin(*store_, app_, 1);
  w_.drain();
  EXPECT_EQ(w_.opened.back(), "https://svc.test/login/2");
  w_.advance(2s);  // the first task stops; the second polls: 202
  w_.advance(2s);  // 200 for the second link
  EXPECT_FALSE(store_->sign_in_attempt());
  ASSERT_EQ(hooks_.notices.size(), 1u);
  EXPECT_EQ(hooks_.notices[0].text, "Signed in. 1 computer on your account.");
  const auto seen = service_->seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST /api/app/token 202"), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST /api/app/token 200"), 1);
}

TEST_F(SignInService, SigningOutDuringPollingEndsIt) {
  start({{"ACCOUNT_PENDING_POLLS", "1000"}});
  account_sign_in_begin(*store_, app_, 1);
  w_.drain();
  w_.advance(2s);
  account_sign_out(*store_, app_, 1);
  w_.drain();
  EXPECT_FALSE(store_->sign_in_attempt());
  EXPECT_FALSE(store_->account_computers());
  const size_t asked = service_->seen().size();
  w_.advance(10s);
  EXPECT_EQ(service_->seen().size(), asked);
  ASSERT_EQ(hooks_.notices.size(), 1u);
  EXPECT_EQ(hooks_.notices[0].text, kSignedOutText);
}

TEST_F(SignInService, AWindowClosedWhilePollingClearsTheAttemptSilently) {
  start({{"ACCOUNT_PENDING_POLLS", "1"}});
  account_sign_in_begin(*store_, app_, 1);
  w_.drain();
  w_.advance(2s);
  hooks_.open = 0;
  w_.advance(2s);
  EXPECT_FALSE(store_->sign_in_attempt());
  ASSERT_TRUE(store_->account_computers());
  EXPECT_EQ(store_->account_computers()->size(), 1u);
  EXPECT_TRUE(hooks_.notices.empty());
}

}  // namespace
}  // namespace quelt::app
