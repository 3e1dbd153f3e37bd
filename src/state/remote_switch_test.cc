#include "state/remote_switch.h"

#include <gtest/gtest.h>

#include "testing/config_env.h"

namespace quelt {
namespace {

TEST(RemoteSwitch, TheMarkerTurnsRemoteAccessOnAndOff) {
  testing::ConfigEnv env;
  EXPECT_FALSE(remote_setting_enabled());
  ASSERT_TRUE(remote_set_enabled(true));
  EXPECT_EQ(env.read("remote/enabled"), "1");
  EXPECT_TRUE(remote_setting_enabled());
  ASSERT_TRUE(remote_set_enabled(false));
  EXPECT_EQ(env.read("remote/enabled"), "<missing>");
  EXPECT_FALSE(remote_setting_enabled());
  // Off when already off is fine.
  EXPECT_TRUE(remote_set_enabled(false));
}

TEST(RemoteSwitch, ThePolicyDecidesFirstAndRefusesTheOtherValue) {
  testing::ConfigEnv env;
  env.machine_policy(R"({"ReachFromAnywhere": 0})");
  auto on = remote_set_enabled(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.message(), "remote is managed by your organization (it's off); ask your IT administrator");
  EXPECT_EQ(env.read("remote/enabled"), "<missing>");
  EXPECT_TRUE(remote_set_enabled(false));

  // A marker left from before does not count against the policy.
  std::filesystem::create_directories(env.config() / "remote");
  env.write_config("remote/enabled", "1");
  EXPECT_FALSE(remote_setting_enabled());

  env.machine_policy(R"({"ReachFromAnywhere": 1})");
  std::filesystem::remove(env.config() / "remote" / "enabled");
  EXPECT_TRUE(remote_setting_enabled());
  auto off = remote_set_enabled(false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.message(), "remote is managed by your organization (it's on); ask your IT administrator");
}

TEST(RemoteSwitch, TheSupportMarkerIsCleared) {
  testing::ConfigEnv env;
  env.write_config("support-remote-on", "");
  support_clear_remote_marker();
  EXPECT_EQ(env.read("support-remote-on"), "<missing>");
  support_clear_remote_marker();  // gone already: nothing to say
}

}  // namespace
}  // namespace quelt
