#include "acl/match.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

directory::Directory sample_directory() {
  directory::Directory d;
  directory::User ann;
  ann.id = "u1";
  ann.user_name = "ann";
  ann.emails = {"Ann@Example.org"};
  directory::User bob;
  bob.id = "u2";
  bob.user_name = "bob@example.org";
  bob.active = false;
  d.users = {ann, bob};
  directory::DirectoryGroup sales;
  sales.id = "g1";
  sales.display_name = "Sales Team";
  sales.members = {"u1"};
  d.groups = {sales};
  d.removed = {"gone@example.org"};
  return d;
}

Rule rule(std::string match, std::optional<uint64_t> secs = std::nullopt, bool view_only = false) {
  Rule r{std::move(match), Scope{}, secs};
  r.scope.view_only = view_only;
  return r;
}

TEST(AclMatch, WhichLoginsEachMatcherLetsIn) {
  const directory::Directory dir = sample_directory();
  // clang-format off
  struct Case { std::string matcher; std::string login; std::vector<std::string> groups; bool fits; };
  const Case cases[] = {
      {"  Ann@Example.ORG ", "ann@example.org", {}, true},
      {"ann@example.org", "ANN@example.org", {}, true},
      {"ann@example.org", " ann@example.org", {}, false},     // the login is not trimmed
      {"@example.org", "carl@example.org", {}, true},
      {"@example.org", "carl@sub.example.org", {}, false},
      {"@example.org", "a@b@example.org", {}, true},          // only the last "@" counts
      {"@example.org", "x@example.org@evil.com", {}, false},
      {"@example.org", "example.org", {}, false},
      {"group:SALES team", "ann", {}, true},                  // the directory's group
      {"group:  sales team ", "ann@example.org", {}, true},
      {"group:ops", "carl@example.org", {"OPS"}, true},       // the caller's group
      {"group:ops", "carl@example.org", {"ops2"}, false},
      {"group:sales team", "carl@example.org", {}, false},
      {"*", "anyone", {}, true},
      {"*", "bob@example.org", {}, false},                    // inactive
      {"*", "GONE@example.org", {}, false},                   // removed
      {"@example.org", "gone@example.org", {"ops"}, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    auto m = acl_match_user(dir, {rule(c.matcher)}, c.login, c.groups);
    EXPECT_EQ(m.has_value(), c.fits) << c.matcher << " / " << c.login;
  }
}

TEST(AclMatch, FirstMatchWinsAndLifetimesAreClamped) {
  const directory::Directory dir;
  auto m = acl_match_user(dir, {rule("carl@example.org", 3600, true), rule("*", 7200)}, "carl@example.org", {});
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->scope.view_only);
  EXPECT_EQ(m->lifetime_secs, 3600u);
  m = acl_match_user(dir, {rule("dan@example.org"), rule("*")}, "carl@example.org", {});
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->scope.view_only);
  EXPECT_TRUE(m->scope.files);
  EXPECT_TRUE(m->scope.clipboard);
  EXPECT_FALSE(acl_match_user(dir, {}, "carl@example.org", {}));

  // clang-format off
  const std::pair<std::optional<uint64_t>, uint64_t> lifetimes[] = {
      {std::nullopt, 86'400}, {0, 300}, {299, 300}, {300, 300}, {301, 301},
      {2'592'000, 2'592'000}, {2'592'001, 2'592'000}, {UINT64_MAX, 2'592'000},
  };
  // clang-format on
  for (const auto& [secs, want] : lifetimes) {
    auto got = acl_match_user(dir, {rule("*", secs)}, "x@y.z", {});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->lifetime_secs, want) << (secs ? std::to_string(*secs) : "none");
  }
}

}  // namespace
}  // namespace quelt
