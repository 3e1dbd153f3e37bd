// The controller reader over folders of the test's own, and over a pad made
// through uinput where /dev/uinput is usable (skipped, saying so, elsewhere).
#include "platform/game_controllers.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/uinput.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

TEST(GameControllers, OnlyJoystickAndGamepadButtonsWithoutSensorsOrPads) {
  struct Case {
    std::vector<uint16_t> keys;
    bool accelerometer, button_pad, qualifies;
  };
  const Case cases[] = {
      {{BTN_SOUTH, BTN_EAST}, false, false, true},
      {{BTN_TRIGGER}, false, false, true},
      {{BTN_THUMBR}, false, false, true},
      {{BTN_SOUTH}, true, false, false},             // the motion sensors of a pad
      {{BTN_SOUTH}, false, true, false},             // its touchpad
      {{BTN_LEFT, BTN_RIGHT}, false, false, false},  // a mouse
      {{BTN_MISC, BTN_DPAD_UP}, false, false, false},
      {{}, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(controller_qualifies(c.keys, c.accelerometer, c.button_pad), c.qualifies)
        << (c.keys.empty() ? 0 : c.keys[0]);
  }
}

TEST(GameControllers, AFolderThatCantBeListedSaysWhy) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "input").string();
  ControllerReader reader(missing);
  ControllerListing l = reader.read();
  EXPECT_EQ(l.error, missing + ": No such file or directory");
  EXPECT_TRUE(l.devices.empty());
  // Once it appears, the next read lists it (empty) without an error.
  std::filesystem::create_directory(missing);
  l = reader.read();
  EXPECT_EQ(l.error, std::nullopt);
  EXPECT_TRUE(l.devices.empty());
}

TEST(GameControllers, FilesThatArentDevicesAreLeftOut) {
  testing::TempDir dir;
  ControllerReader reader(dir.path().string());
  EXPECT_TRUE(reader.read().devices.empty());
  std::ofstream(dir.path() / "event3") << "not a device";
  std::ofstream(dir.path() / "js0") << "";
  const ControllerListing l = reader.read();
  EXPECT_EQ(l.error, std::nullopt);
  EXPECT_TRUE(l.devices.empty());
}

#define NEED_UINPUT() \
  if (auto usable = uinput_check(); !usable.ok()) GTEST_SKIP() << usable.message()

std::optional<ControllerDevice> find_pad(uint16_t version_vendor, uint16_t product) {
  for (int tries = 0; tries < 100; ++tries) {
    for (auto& d : game_controllers_read().devices) {
      if (d.vendor == version_vendor && d.product == product) return d;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(GameControllers, APadMadeThroughUinputIsReadAndGoesAway) {
  NEED_UINPUT();
  auto pad = UinputPad::create(7);
  ASSERT_TRUE(pad.ok()) << pad.error().message;
  auto seen = find_pad(0x045e, 0x028e);
  ASSERT_TRUE(seen) << "the pad didn't show up in /dev/input";
  PadReport report;
  report.buttons = 0x1000;  // A
  ASSERT_TRUE((*pad)->send(report).ok());
  bool down = false;
  for (int tries = 0; tries < 100 && !down; ++tries) {
    for (auto& d : game_controllers_read().devices) {
      for (auto& b : d.buttons) down = down || (d.vendor == 0x045e && b.code == BTN_SOUTH && b.down);
    }
    if (!down) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(down);
  (*pad).reset();
  bool gone = false;
  for (int tries = 0; tries < 100 && !gone; ++tries) {
    gone = true;
    for (auto& d : game_controllers_read().devices) gone = gone && d.vendor != 0x045e;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace quelt
