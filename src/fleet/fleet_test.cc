#include "fleet/fleet.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "testing/config_env.h"

namespace quelt {
namespace {

TEST(FleetFiles, TheReportingMarkerAndTheLastReport) {
  testing::ConfigEnv env;
  EXPECT_FALSE(fleet_is_enabled());
  EXPECT_FALSE(fleet_last_report_age());
  ASSERT_TRUE(fleet_set_enabled(true));
  EXPECT_TRUE(fleet_is_enabled());
  EXPECT_EQ(env.read("fleet/enabled"), "");
  ASSERT_TRUE(fleet_set_enabled(false));
  EXPECT_FALSE(fleet_is_enabled());
  env.write_config("fleet/last", std::to_string(unix_time_s() - 150) + "\n");
  auto age = fleet_last_report_age();
  ASSERT_TRUE(age);
  EXPECT_GE(*age, 150u);
  EXPECT_LT(*age, 160u);
  env.write_config("fleet/last", "soon");
  EXPECT_FALSE(fleet_last_report_age());
}

TEST(FleetFiles, ManagersCountOnlyWhenEveryEntryIsWhole) {
  testing::ConfigEnv env;
  EXPECT_EQ(fleet_managers_count(), 0u);
  ASSERT_TRUE(fleet_set_enabled(false));  // makes the folder
  env.write_config("fleet/managers.json",
                   R"([{"cred": "a", "key": "k", "added": 1}, {"cred": "b", "key": "k", "added": 2}])");
  EXPECT_EQ(fleet_managers_count(), 2u);
  env.write_config("fleet/enroll.json", R"({"pin": "x", "expires": 1})");
  auto cleared = fleet_managers_clear();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 2u);
  EXPECT_EQ(env.read("fleet/managers.json"), "<missing>");
  EXPECT_EQ(env.read("fleet/enroll.json"), "<missing>");
  env.write_config("fleet/managers.json", R"([{"cred": "a", "key": "k"}])");
  EXPECT_EQ(fleet_managers_count(), 0u);
  EXPECT_EQ(*fleet_managers_clear(), 0u);
}

TEST(FleetFiles, TheActionsLogTailSkipsWhatIsNotJson) {
  testing::ConfigEnv env;
  EXPECT_TRUE(fleet_actions_log_tail(5).empty());
  ASSERT_TRUE(fleet_set_enabled(false));
  env.write_config("fleet/actions.log", "{\"t\": 1}\nnot json\n{\"t\": 2, \"ok\": true}\n3\n{\"t\":\n");
  EXPECT_EQ(fleet_actions_log_tail(5), (std::vector<std::string>{R"({"t":1})", R"({"t":2,"ok":true})", "3"}));
  EXPECT_EQ(fleet_actions_log_tail(2), (std::vector<std::string>{R"({"t":2,"ok":true})", "3"}));
}

TEST(FleetFiles, TheActionsLogKeepsTheFirstTwoHundredCharacters) {
  testing::ConfigEnv env;
  const std::string message = std::string(199, 'm') + "\xc3\xa9\xc3\xa9";  // 201 characters, 203 bytes
  fleet_actions_log_append("enroll", "open", "cred", true, message);
  fleet_actions_log_append("refused", "", "cred", false, "no");
  auto tail = fleet_actions_log_tail(5);
  ASSERT_EQ(tail.size(), 2u);
  const uint64_t t = unix_time_s();
  EXPECT_EQ(tail[0].substr(tail[0].find(",\"action")),
            R"(,"action":"enroll","arg":"open","passkey":"cred","ok":true,"message":")" + std::string(199, 'm') +
                "\xc3\xa9\"}");
  EXPECT_LE(std::stoull(tail[0].substr(5)), t);
  EXPECT_GE(std::stoull(tail[0].substr(5)) + 5, t);
  EXPECT_EQ(tail[1].substr(tail[1].find(",\"action")),
            R"(,"action":"refused","arg":"","passkey":"cred","ok":false,"message":"no"})");
  EXPECT_EQ(env.read("fleet/actions.log").back(), '\n');
}

TEST(FleetFiles, OpenersAndManagersAreSeparateLists) {
  testing::ConfigEnv env;
  ASSERT_TRUE(fleet_set_enabled(false));
  env.write_config("fleet/openers.json", R"([{"cred": "o", "key": "k", "added": 3}])");
  auto openers = fleet_openers_load();
  ASSERT_EQ(openers.size(), 1u);
  EXPECT_EQ(openers[0].cred, "o");
  EXPECT_EQ(openers[0].added, 3u);
  EXPECT_EQ(fleet_managers_count(), 0u);
  env.write_config("fleet/openers.json", R"([{"cred": "o", "key": "k", "added": 3}, {"cred": "p", "key": "k"}])");
  EXPECT_EQ(fleet_openers_count(), 0u);
}

TEST(FleetFiles, WithoutAnAccountNothingIsListed) {
  testing::ConfigEnv env;
  auto none = fleet_account_computers();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  env.write_config("account.json", R"({"base": "https://svc.test", "token": 5})");
  EXPECT_FALSE(fleet_account_load());
  fleet_sign_out();
  EXPECT_EQ(env.read("account.json"), "<missing>");
  EXPECT_FALSE(fleet_report_build(FleetReportKind::kDelete));
}

}  // namespace
}  // namespace quelt
