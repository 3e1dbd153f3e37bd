#include "app/activity.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quelt::app {
namespace {

using nlohmann::json;

TEST(AgentActivityLines, NewestFirstWithDefaults) {
  const std::vector<json> entries = {
      {{"name", "A"}, {"action", "type"}, {"detail", "hello"}, {"ok", true}},
      {{"action", "screenshot"}, {"detail", "display 1"}},
      {{"name", "Scout"}, {"action", "click"}, {"detail", "at 10,20"}, {"ok", false}},
      {{"name", 7}, {"action", "open"}, {"ok", "false"}},
      json::array({1, 2}),
  };
  std::vector<std::string> lines{"kept"};
  agent_activity_lines(entries, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"kept", "Agent ·  ", "Agent · open ", "Scout · click at 10,20 (refused)",
                                             "Agent · screenshot display 1", "A · type hello"}));
}

}  // namespace
}  // namespace quelt::app
