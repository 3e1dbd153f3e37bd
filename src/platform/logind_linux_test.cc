// logind and UPower through python3-dbusmock on a private system bus.
#include "platform/logind.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/dbus_mock.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 200; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

TEST(Logind, AnInhibitorLastsAsLongAsItsDescriptor) {
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  {
    auto lock = logind_inhibit("handle-lid-switch", "testing");
    ASSERT_TRUE(lock) << lock.message();
    EXPECT_NE(bus.inhibitors().find("\"handle-lid-switch\" \"Quelt\" \"testing\" \"block\""), std::string::npos)
        << bus.inhibitors();
  }
  EXPECT_TRUE(eventually([&] { return bus.inhibitors().find("handle-lid-switch") == std::string::npos; }))
      << bus.inhibitors();
}

TEST(Logind, KeepAwakeHoldsSleepAndIdleForTheProcess) {
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  keep_awake(true);
  EXPECT_NE(bus.inhibitors().find("\"sleep:idle\" \"Quelt\""), std::string::npos) << bus.inhibitors();
}

TEST(Logind, TestModeWithoutANamedBusTakesNoInhibitor) {
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  {
    testing::ScopedEnv none("DBUS_SYSTEM_BUS_ADDRESS", std::nullopt);
    keep_awake(true);
  }
  EXPECT_EQ(bus.inhibitors().find("sleep:idle"), std::string::npos) << bus.inhibitors();
}

TEST(Logind, UpowerFlagsAndTheirAbsence) {
  testing::PrivateSystemBus bus;
  EXPECT_EQ(upower_flag("OnBattery"), std::nullopt);
  ASSERT_TRUE(bus.mock("upower", "org.freedesktop.UPower", R"({"OnBattery": true, "LidIsPresent": false})"));
  EXPECT_EQ(upower_flag("OnBattery"), true);
  EXPECT_EQ(upower_flag("LidIsPresent"), false);
  ASSERT_TRUE(bus.busctl({"set-property", "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower",
                          "OnBattery", "b", "false"})
                  .success());
  EXPECT_EQ(upower_flag("OnBattery"), false);
}

}  // namespace
}  // namespace quelt
