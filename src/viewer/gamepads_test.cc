#include "viewer/gamepads.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelt::viewer {
namespace {

std::vector<Gamepad> changes(PadSlots& slots, const PadSlots& now) {
  std::vector<Gamepad> out;
  gamepad_changes(slots, now, [&](const InputEvent& e) { out.push_back(std::get<Gamepad>(e)); });
  return out;
}

TEST(ViewerGamepads, AControllerThatAppearsConnectsThenReportsWhatIsAwayFromRest) {
  PadSlots slots{};
  PadSlots now{};
  now[2].connected = true;
  now[2].buttons[3] = 1.0f;
  now[2].axes[1] = -0.5f;
  now[2].axes[0] = 0.01f;  // inside the noise
  auto events = changes(slots, now);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (Gamepad{2, 2, 0, 1.0f}));
  EXPECT_EQ(events[1], (Gamepad{2, 0, 3, 1.0f}));
  EXPECT_EQ(events[2], (Gamepad{2, 1, 1, -0.5f}));
  EXPECT_EQ(slots, now);
}

TEST(ViewerGamepads, ChangesPastTheNoiseAndDisconnections) {
  PadSlots slots{};
  slots[0].connected = true;
  slots[1].connected = true;
  PadSlots now = slots;
  now[0].buttons[0] = 0.005f;  // under 0.01: nothing
  now[0].buttons[1] = 0.5f;
  now[0].axes[3] = 0.011f;  // under 0.012: nothing
  now[0].axes[2] = 0.2f;
  now[1].connected = false;
  auto events = changes(slots, now);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (Gamepad{0, 0, 1, 0.5f}));
  EXPECT_EQ(events[1], (Gamepad{0, 1, 2, 0.2f}));
  EXPECT_EQ(events[2], (Gamepad{1, 2, 0, 0.0f}));
  // The same reading again changes nothing.
  EXPECT_TRUE(changes(slots, now).empty());
}

TEST(ViewerGamepads, ATriggerMovesPastTheNoiseOnly) {
  PadSlots slots{};
  slots[1].connected = true;
  slots[1].buttons[6] = 0.5f;
  PadSlots now = slots;
  now[1].buttons[6] = 0.505f;
  EXPECT_TRUE(changes(slots, now).empty());
  slots[1].buttons[6] = 0.5f;
  now[1].buttons[6] = 0.515f;
  auto events = changes(slots, now);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Gamepad{1, 0, 6, 0.515f}));
}

}  // namespace
}  // namespace quelt::viewer
