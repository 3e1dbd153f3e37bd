// The lid thread's pass against logind and UPower mocks on a private bus.
#include "startup/lid_awake.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/logind.h"
#include "testing/dbus_mock.h"
#include "testing/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// Whether the mock lists the lid inhibitor, once it shows `want`: a
// released lock leaves the mock's list a moment later.
bool lid_inhibited(const testing::PrivateSystemBus& bus, bool want) {
  bool listed = !want;
  for (int i = 0; i < 100 && listed != want; ++i) {
    if (i > 0) std::this_thread::sleep_for(20ms);
    listed = bus.inhibitors().find("handle-lid-switch") != std::string::npos;
  }
  return listed;
}

void set_battery(const testing::PrivateSystemBus& bus, bool on) {
  ASSERT_TRUE(bus.busctl({"set-property", "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower",
                          "OnBattery", "b", on ? "true" : "false"})
                  .success());
}

TEST(LidThread, FollowsTheSettingAndTheBatteryWithinAPass) {
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  ASSERT_TRUE(bus.mock("upower", "org.freedesktop.UPower"));
  bool setting = false;
  LidWorld world = lid_world_default();
  world.setting_on = [&] { return setting; };
  testing::LogCapture log;
  LidAwake lid;

  lid.pass(world);
  EXPECT_FALSE(lid.holding());
  setting = true;
  lid.pass(world);
  EXPECT_TRUE(lid.holding());
  EXPECT_TRUE(lid_inhibited(bus, true)) << bus.inhibitors();
  set_battery(bus, true);
  lid.pass(world);
  EXPECT_FALSE(lid.holding());
  EXPECT_FALSE(lid_inhibited(bus, false)) << bus.inhibitors();
  set_battery(bus, false);
  lid.pass(world);
  EXPECT_TRUE(lid.holding());
  setting = false;
  lid.pass(world);
  EXPECT_FALSE(lid.holding());
  EXPECT_FALSE(lid_inhibited(bus, false)) << bus.inhibitors();
  const std::string text = log.text();
  EXPECT_NE(text.find("info lid-awake: on power, so closing the lid does nothing"), std::string::npos) << text;
  EXPECT_NE(text.find("info lid-awake: closing the lid does what it did before"), std::string::npos) << text;
}

TEST(LidThread, WithoutUpowerCountsAsOnPowerAndARefusalWarnsOnce) {
  testing::PrivateSystemBus bus;  // nobody answers for logind or UPower
  LidWorld world = lid_world_default();
  world.setting_on = [] { return true; };
  testing::LogCapture log;
  LidAwake lid;
  lid.pass(world);
  lid.pass(world);
  EXPECT_FALSE(lid.holding());
  const std::string text = log.text();
  const std::string warn = "warning lid-awake: can't change the lid setting; run `quelt config lid-awake on` again";
  ASSERT_NE(text.find(warn), std::string::npos) << text;
  EXPECT_EQ(text.find(warn, text.find(warn) + 1), std::string::npos) << text;

  // Once logind answers, the next pass takes it: UPower's absence means mains power.
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  lid.pass(world);
  EXPECT_TRUE(lid.holding());
}

}  // namespace
}  // namespace quelt
