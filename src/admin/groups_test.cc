// Cleaning and storing the owner's machine groups.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "admin/groups.h"
#include "testing/temp_dir.h"

namespace quelt::admin {
namespace {

using messages::http::Group;
using messages::http::Groups;

TEST(GroupNameClean, TrimOnceDropControlsCut) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  Office  ", "Office"},
      {"\xE2\x80\x83Home\xC2\xA0", "Home"},  // Unicode spaces
      {"La\x01"
       "b\x7F",
       "Lab"},
      {"\x01 Lab", " Lab"},        // trimmed before the control went
      {"\xC2\x85x\xC2\x9F", "x"},  // C1 controls (U+0085 is also white space: trimmed)
      {std::string(50, 'a'), std::string(40, 'a')},
      {std::string(45, 'a') + "", std::string(40, 'a')},
      {"\xC3\xA9" + std::string(45, 'b'), "\xC3\xA9" + std::string(39, 'b')},  // characters, not bytes
      {"   ", ""},
      {"\x01\x02", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(group_name_clean(c.in), c.out) << c.in;
}

TEST(GroupMachinesNormalize, TrimDotsLowerOnce) {
  std::set<std::string> seen;
  auto kept = group_machines_normalize(
      {"PC1.Example.", " pc1.example ", "PC1.EXAMPLE", "...", " .. ", "Ärger.Example", "b.example"}, seen, 500);
  EXPECT_EQ(kept, (std::vector<std::string>{"pc1.example", "Ärger.example", "b.example"}));
  // The set carries over to the next group.
  auto next = group_machines_normalize({"B.example", "c.example."}, seen, 500);
  EXPECT_EQ(next, (std::vector<std::string>{"c.example"}));
}

TEST(GroupMachinesNormalize, StopsAtTheLimit) {
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i) many.push_back("m" + std::to_string(i) + ".example");
  std::set<std::string> seen;
  auto kept = group_machines_normalize(many, seen, kMaxGroupMachines);
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.back(), "m499.example");
  EXPECT_EQ(seen.count("m500.example"), 0u);
}

TEST(GroupsClean, Refusals) {
  struct Case {
    Groups in;
    std::string error;
  };
  const Case cases[] = {
      {Groups{{Group{"Office", {}}, Group{"OFFICE", {}}}}, "there are two groups called OFFICE"},
      {Groups{{Group{"Lab", {}}, Group{" La\x01"
                                       "b ",
                                       {}}}},
       "there are two groups called Lab"},
      {Groups{{Group{"   ", {}}}}, "every group needs a name"},
      {Groups{{Group{"A", {}}, Group{"\x01", {}}, Group{"a", {}}}}, "every group needs a name"},
      {Groups{{Group{"Straße", {}}, Group{"STRASSE", {}}, Group{"straße", {}}}}, "there are two groups called straße"},
  };
  for (const auto& c : cases) {
    auto r = groups_clean(c.in);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.message(), c.error);
  }
}

TEST(GroupsClean, FirstGroupKeepsAMachineAndOnlyHundredGroups) {
  Groups in;
  in.groups.push_back(Group{"Office", {"PC1.example", "nas.example"}});
  in.groups.push_back(Group{"Home", {"pc1.example.", "tv.example", "..."}});
  for (int i = 0; i < 99; ++i) in.groups.push_back(Group{"g" + std::to_string(i), {}});
  auto r = groups_clean(in);
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_EQ(r->size(), 100u);
  EXPECT_EQ((*r)[0].machines, (std::vector<std::string>{"pc1.example", "nas.example"}));
  EXPECT_EQ((*r)[1].machines, (std::vector<std::string>{"tv.example"}));
  EXPECT_EQ((*r)[99].name, "g97");
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(GroupsPut, WritesPrettyFileAndAnswersCompact) {
  testing::TempDir dir;
  const auto file = dir.path() / "config" / "groups.json";
  auto r = admin_groups_put(Groups{{Group{" Office ", {"PC1.Example."}}, Group{"Empty", {}}}}, file);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"groups":[{"name":"Office","machines":["pc1.example"]},{"name":"Empty","machines":[]}]})");
  EXPECT_EQ(slurp(file),
            "{\n  \"groups\": [\n    {\n      \"name\": \"Office\",\n      \"machines\": [\n        \"pc1.example\"\n"
            "      ]\n    },\n    {\n      \"name\": \"Empty\",\n      \"machines\": []\n    }\n  ]\n}");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "groups.tmp"));
  EXPECT_EQ(admin_groups_get(file).body, r.body);

  // A refusal leaves the file as it was.
  auto bad = admin_groups_put(Groups{{Group{"A", {}}, Group{"a", {}}}}, file);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"there are two groups called a"})");
  EXPECT_EQ(admin_groups_get(file).body, r.body);

  EXPECT_EQ(admin_groups_put(Groups{}, file).body, R"({"groups":[]})");
  EXPECT_EQ(slurp(file), "{\n  \"groups\": []\n}");
}

TEST(GroupsLoad, OneBadGroupOrTrailingTextEmptiesTheList) {
  testing::TempDir dir;
  const auto file = dir.path() / "groups.json";
  const char* texts[] = {
      R"({"groups":[{"name":"A","machines":[]},{"machines":["x"]}]})",
      R"({"groups":[{"name":"A"}]} x)",
      R"({"groups":[{"name":"A","name":"B"}]})",
      R"({"groups":[{"name":1}]})",
      "not json",
  };
  for (const char* t : texts) {
    std::ofstream(file) << t;
    EXPECT_TRUE(admin_groups_load(file).empty()) << t;
  }
  std::ofstream(file) << R"({"groups":[{"name":"A"}],"other":1} )";
  EXPECT_EQ(admin_groups_load(file), (std::vector<MachineGroup>{{"A", {}}}));
  EXPECT_TRUE(admin_groups_load(dir.path() / "missing.json").empty());
}

// A save the host couldn't make is its own failure (500), not the request's.
TEST(GroupsPut, WriteFailureIsAnErrorAndKeepsNothing) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "config") << "a file where the folder should be";
  auto r = admin_groups_put(Groups{{Group{"A", {}}}}, dir.path() / "config" / "groups.json");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with(R"({"error":")")) << r.body;
}

// A damaged file is said on GET (500 naming it), not shown as no groups, and
// the next save keeps it aside rather than writing over it.
TEST(GroupsPut, ADamagedFileIsKeptAside) {
  testing::TempDir dir;
  const auto file = dir.path() / "groups.json";
  EXPECT_EQ(admin_groups_get(file).status, 200) << "missing: no groups";
  std::ofstream(file) << R"({"groups":[{"name":"Office","machines":["pc1"]}] trailing)";
  EXPECT_TRUE(admin_groups_load(file).empty());
  const auto shown = admin_groups_get(file);
  EXPECT_EQ(shown.status, 500);
  EXPECT_NE(shown.body.find("groups.json couldn't be used"), std::string::npos) << shown.body;
  EXPECT_EQ(admin_groups_put(Groups{{Group{"A", {}}}}, file).status, 200);
  EXPECT_EQ(slurp(dir.path() / "groups.json.bad"), R"({"groups":[{"name":"Office","machines":["pc1"]}] trailing)");
  EXPECT_EQ(admin_groups_load(file), (std::vector<MachineGroup>{{"A", {}}}));
}

}  // namespace
}  // namespace quelt::admin
