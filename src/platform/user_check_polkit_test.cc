#include <gtest/gtest.h>

#include "platform/user_check.h"
#include "testing/desktop_bus.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
constexpr const char* kAction = "org.quelt.viewer.confirm";

UserCheckAnswer ask(std::chrono::milliseconds limit = 10s) {
  std::atomic<bool> cancelled{false};
  return polkit_check_user(kAction, cancelled, limit);
}

TEST(PolkitUserCheck, AnswersAsPolkitDoes) {
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSystem);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::PolkitMock polkit(bus);
  if (!polkit.running()) GTEST_SKIP() << polkit.reason();

  // Refused (no agent, or the person isn't the user): not verified.
  UserCheckAnswer refused = ask();
  EXPECT_EQ(refused.check, UserCheck::kNotVerified);
  EXPECT_EQ(refused.reason, "not authorized");

  ASSERT_TRUE(polkit.allow(kAction));
  EXPECT_EQ(ask().check, UserCheck::kConfirmed);

  ASSERT_TRUE(polkit.dismiss_all());
  UserCheckAnswer dismissed = ask();
  EXPECT_EQ(dismissed.check, UserCheck::kDismissed) << dismissed.reason;
  EXPECT_NE(polkit.calls().find("CheckAuthorization"), std::string::npos);
  EXPECT_EQ(polkit.calls().find("CancelCheckAuthorization"), std::string::npos);
}

TEST(PolkitUserCheck, AHangingQuestionIsWithdrawn) {
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSystem);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::PolkitMock polkit(bus);
  if (!polkit.running()) GTEST_SKIP() << polkit.reason();
  ASSERT_TRUE(polkit.hang(true));

  // At its time limit.
  const auto start = std::chrono::steady_clock::now();
  UserCheckAnswer late = ask(400ms);
  EXPECT_EQ(late.check, UserCheck::kDismissed);
  EXPECT_EQ(late.reason, "no answer in time");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(polkit.calls().find("CancelCheckAuthorization \"quelt-"), std::string::npos) << polkit.calls();

  // When its answer is no longer wanted.
  std::atomic<bool> cancelled{false};
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    cancelled = true;
  });
  UserCheckAnswer dropped = polkit_check_user(kAction, cancelled, 60s);
  later.join();
  EXPECT_EQ(dropped.check, UserCheck::kDismissed);
  EXPECT_EQ(dropped.reason, "the answer was no longer wanted");
}

TEST(PolkitUserCheck, NoPolkitOrNoBusIsNotVerified) {
  {
    testing::PrivateBus bus(testing::PrivateBus::Stands::kSystem);
    if (!bus.running()) GTEST_SKIP() << bus.reason();
    const auto start = std::chrono::steady_clock::now();
    UserCheckAnswer none = ask();
    EXPECT_EQ(none.check, UserCheck::kNotVerified);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  testing::TempDir dir;
  testing::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "nothing").string());
  UserCheckAnswer no_bus_answer = ask();
  EXPECT_EQ(no_bus_answer.check, UserCheck::kNotVerified);
  EXPECT_TRUE(no_bus_answer.reason.starts_with("no system bus")) << no_bus_answer.reason;
}

}  // namespace
}  // namespace quelt
