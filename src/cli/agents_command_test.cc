#include "cli/agents_command.h"

#include <gtest/gtest.h>

#include "testing/config_env.h"

namespace quelt::cli {
namespace {

// A damaged agents.json reads as agents off; the listing names the damage instead.
TEST(AgentsCommand, ADamagedStoreIsNamedNotTakenForOff) {
  testing::ConfigEnv env;
  env.write_config("agents.json", R"({"enabled": true, "clients": [)");
  std::string printed;
  auto listed = agents_command("", std::nullopt, false, [&](std::string_view s) { printed += s; });
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.message().starts_with((env.config() / "agents.json").string() + " couldn't be used ("))
      << listed.message();
  EXPECT_EQ(printed.find("are off"), std::string::npos) << printed;
  EXPECT_EQ(env.read("agents.json"), R"({"enabled": true, "clients": [)");

  // Turning agents off always works (it only narrows), and "on" waits for the repair.
  printed.clear();
  ASSERT_TRUE(agents_command("off", std::nullopt, false, [&](std::string_view s) { printed += s; }));
  EXPECT_NE(printed.find("Agents are refused: " + (env.config() / "agents.json").string() + " is damaged"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(agents_command("on", std::nullopt, false, [](std::string_view) {}));
  EXPECT_EQ(env.read("agents.json"), R"({"enabled": true, "clients": [)");
}

}  // namespace
}  // namespace quelt::cli
