#include "cli/viewer_gamepad.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace quelt::cli {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ViewerGamepad, NoSecondsIsOnlyTheCount) {
  testing::TempDir dir;
  std::string printed;
  GamepadSource never{[]() -> std::string {
                        ADD_FAILURE() << "described";
                        return "";
                      },
                      [](viewer::PadSlots&, const auto&) { ADD_FAILURE() << "polled"; }};
  ASSERT_TRUE(viewer_gamepad(
      0, dir / "out.txt", [&](std::string_view s) { printed += s; }, never));
  EXPECT_EQ(printed, "0 events\n");
  EXPECT_EQ(slurp(dir / "out.txt"), "0 events");
}

TEST(ViewerGamepad, ADescriptionThatChangesAndTheEventsOfEachPass) {
  testing::TempDir dir;
  int described = 0, polled = 0;
  GamepadSource source{[&] { return ++described < 5 ? std::string() : std::string("045e:028e pad"); },
                       [&](viewer::PadSlots&, const std::function<void(const InputEvent&)>& sink) {
                         if (++polled == 5) {
                           sink(Gamepad{0, 2, 0, 1.0f});
                           sink(Gamepad{0, 0, 3, 1.0f});
                         }
                       }};
  std::string printed;
  ASSERT_TRUE(viewer_gamepad(
      1, dir / "out.txt", [&](std::string_view s) { printed += s; }, source));
  EXPECT_EQ(printed,
            "controllers: []\n"
            "controllers: [045e:028e pad]\n"
            "Gamepad { pad: 0, kind: 2, index: 0, value: 1.0 }\n"
            "Gamepad { pad: 0, kind: 0, index: 3, value: 1.0 }\n"
            "2 events\n");
  EXPECT_EQ(slurp(dir / "out.txt") + "\n", printed);
  // One pass every 8 ms, not a busy loop: at most 1000 / 8 + 1 in a second.
  EXPECT_EQ(described, polled);
  EXPECT_LE(polled, 126);
  EXPECT_GE(polled, 20);
}

TEST(ViewerGamepad, OnlyAFailedWriteFails) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  std::string printed;
  auto r = viewer_gamepad(0, dir / "file" / "out.txt", [&](std::string_view s) { printed += s; });
  EXPECT_FALSE(r);
  EXPECT_EQ(printed, "0 events\n");
}

}  // namespace
}  // namespace quelt::cli
