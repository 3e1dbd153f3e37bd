#include <gtest/gtest.h>

#include <fstream>

#include "platform/policy.h"
#include "testing/temp_dir.h"

namespace quelt::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(PolicyFile, PathsComeFromTheOverridesOrTheStandardFolders) {
  {
    ScopedEnv m("QUELT_POLICY_MACHINE_FILE", std::nullopt);
    ScopedEnv u("QUELT_POLICY_USER_FILE", std::nullopt);
    ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv h("HOME", "/home/someone");
    EXPECT_EQ(policy_file_path(PolicyHive::kMachine), "/etc/quelt/policies.json");
    EXPECT_EQ(policy_file_path(PolicyHive::kUser), "/home/someone/.config/quelt/policies.json");
  }
  ScopedEnv m("QUELT_POLICY_MACHINE_FILE", "/t/m.json");
  ScopedEnv u("QUELT_POLICY_USER_FILE", "/t/u.json");
  EXPECT_EQ(policy_file_path(PolicyHive::kMachine), "/t/m.json");
  EXPECT_EQ(policy_file_path(PolicyHive::kUser), "/t/u.json");
}

TEST(PolicyFile, ReadsNumbersAndTextsAndSkipsOtherTypes) {
  TempDir dir;
  std::string long_text(1024, 'a');
  std::string max_text(1023, 'a');
  std::ofstream(dir / "m.json") << R"({"AskGuests": 1, "Clipboard": 0, "Terminal": " Off ",
    "Big": 4294967295, "TooBig": 4294967296, "Negative": -1, "Float": 1.5, "Bool": true,
    "List": ["x"], "Null": null, "Long": ")"
                                << long_text << R"(", "Max": ")" << max_text << R"(",
    "Wide": "\ud83d\ude00"})";
  ScopedEnv m("QUELT_POLICY_MACHINE_FILE", (dir / "m.json").string());
  auto hive = policy_open(PolicyHive::kMachine);
  ASSERT_TRUE(hive);
  ASSERT_TRUE(hive->get("AskGuests"));
  EXPECT_EQ(*hive->get("AskGuests")->as_number(), 1u);
  EXPECT_EQ(*hive->get("Clipboard")->as_number(), 0u);
  EXPECT_EQ(*hive->get("Terminal")->as_text(), " Off ");
  EXPECT_EQ(*hive->get("Big")->as_number(), 4294967295u);
  for (const char* absent : {"TooBig", "Negative", "Float", "Bool", "List", "Null", "Long", "Missing"}) {
    EXPECT_FALSE(hive->get(absent)) << absent;
  }
  EXPECT_TRUE(hive->get("Max"));
  EXPECT_TRUE(hive->get("Wide"));
}

TEST(PolicyFile, AMissingOrInvalidFileIsAHiveThatCannotBeOpened) {
  TempDir dir;
  ScopedEnv u("QUELT_POLICY_USER_FILE", (dir / "u.json").string());
  EXPECT_FALSE(policy_open(PolicyHive::kUser));
  std::ofstream(dir / "u.json") << R"({"AskGuests": 1, "AskGuests": 0})";
  EXPECT_FALSE(policy_open(PolicyHive::kUser));
}

TEST(PolicyValue, DebugFormNamesTheVariant) {
  EXPECT_EQ(PolicyValue::number(1).debug(), "Number(1)");
  EXPECT_EQ(PolicyValue::text("may\"be\n").debug(), "Text(\"may\\\"be\\n\")");
}

}  // namespace
}  // namespace quelt::platform
