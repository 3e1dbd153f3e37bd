#include "cli/support_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace quelt::cli {
namespace {

TEST(SupportWindowWanted, ADisplayAndNoneOfTheConsoleWays) {
  struct Case {
    std::optional<std::string> display, wayland, ssh;
    bool no_window, json, wanted;
  };
  const Case cases[] = {
      {":0", std::nullopt, std::nullopt, false, false, true},
      {std::nullopt, "wayland-0", std::nullopt, false, false, true},
      {std::nullopt, std::nullopt, std::nullopt, false, false, false},
      {"", "", std::nullopt, false, false, false},
      {":0", std::nullopt, "10.0.0.1 50000 10.0.0.2 22", false, false, false},
      {":0", std::nullopt, "", false, false, true},
      {":0", std::nullopt, std::nullopt, true, false, false},
      {":0", std::nullopt, std::nullopt, false, true, false},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland),
        ssh("SSH_CONNECTION", c.ssh);
    EXPECT_EQ(support_window_wanted(c.no_window, c.json), c.wanted)
        << c.display.value_or("-") << " " << c.wayland.value_or("-") << " " << c.ssh.value_or("-") << " " << c.no_window
        << c.json;
  }
}

}  // namespace
}  // namespace quelt::cli
