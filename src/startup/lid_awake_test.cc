// The lid thread's pass against logind and UPower mocks on a private bus.
#include "startup/lid_awake.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

// Counts of a text in the captured log.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LidThread, PassesOverAFakeWorld) {
  bool setting = false;
  std::optional<bool> battery = false;
  bool inhibit_works = true;
  int inhibits = 0;
  LidWorld world;
  world.setting_on = [&] { return setting; };
  world.on_battery = [&] { return battery; };
  world.inhibit = [&]() -> Result<UniqueFd> {
    ++inhibits;
    if (!inhibit_works) return make_error("logind said no");
    int fds[2];
    if (::pipe(fds) != 0) return make_error("pipe");
    ::close(fds[1]);
    return UniqueFd(fds[0]);
  };
  struct Pass {
    const char* what;
    bool setting;
    std::optional<bool> battery;  // nothing: no UPower
    bool inhibit_works;
    bool holding;
    int inhibits;                      // calls so far
    size_t applied, restored, warned;  // log lines so far
  } passes[] = {
      {"off", false, false, true, false, 0, 0, 0, 0},
      {"on, mains", true, false, true, true, 1, 1, 0, 0},
      {"still on, mains: kept, not taken again", true, false, true, true, 1, 1, 0, 0},
      {"on battery", true, true, true, false, 1, 1, 1, 0},
      {"still on battery", true, true, true, false, 1, 1, 1, 0},
      {"no UPower counts as mains", true, std::nullopt, true, true, 2, 2, 1, 0},
      {"setting off", false, std::nullopt, true, false, 2, 2, 2, 0},
      {"logind refuses", true, false, false, false, 3, 2, 2, 1},
      {"refuses again: no second warning", true, false, false, false, 4, 2, 2, 1},
      {"logind answers", true, false, true, true, 5, 3, 2, 1},
      {"battery", true, true, true, false, 5, 3, 3, 1},
      {"a refusal after a success warns again", true, false, false, false, 6, 3, 3, 2},
  };
  testing::LogCapture log;
  LidAwake lid;
  for (const auto& p : passes) {
    SCOPED_TRACE(p.what);
    setting = p.setting;
    battery = p.battery;
    inhibit_works = p.inhibit_works;
    lid.pass(world);
    EXPECT_EQ(lid.holding(), p.holding);
    EXPECT_EQ(inhibits, p.inhibits);
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "info lid-awake: on power, so closing the lid does nothing"), p.applied) << text;
    EXPECT_EQ(count_of(text, "info lid-awake: closing the lid does what it did before"), p.restored) << text;
    EXPECT_EQ(count_of(text, "warning lid-awake: can't change the lid setting"), p.warned) << text;
  }
}

}  // namespace
}  // namespace quelt
