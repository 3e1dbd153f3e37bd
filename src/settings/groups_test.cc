#include "settings/groups.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

TEST(MachineGroups, TheFileOrNothing) {
  testing::TempDir dir;
  const auto file = dir / "groups.json";
  EXPECT_TRUE(admin_groups_load(file).empty());  // missing
  struct Case {
    const char* what;
    const char* text;
    std::vector<MachineGroup> want;
  } cases[] = {
      {"two groups, file order kept",
       R"({"groups":[{"name":"Office","machines":["a.tn.ts.net","b.tn.ts.net"]},{"name":"Home","machines":[]}]})",
       {{"Office", {"a.tn.ts.net", "b.tn.ts.net"}}, {"Home", {}}}},
      {"machines may be absent, other members are ignored",
       R"({"groups":[{"name":"Lab","color":1}],"v":2})",
       {{"Lab", {}}}},
      {"no groups member", "{}", {}},
      {"a group without a name empties the list", R"({"groups":[{"name":"A"},{"machines":[]}]})", {}},
      {"a member of the wrong type", R"({"groups":[{"name":"A","machines":"x"}]})", {}},
      {"a repeated member", R"({"groups":[{"name":"A","name":"B"}]})", {}},
      {"text after the value", R"({"groups":[{"name":"A"}]} x)", {}},
      {"not JSON", "groups", {}},
      {"the array alone is not the file's form", R"([{"name":"A"}])", {}},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(admin_groups_load(file), c.want) << c.what;
  }
}

}  // namespace
}  // namespace quelt
