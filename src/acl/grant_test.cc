#include "acl/grant.h"

#include <gtest/gtest.h>

#include <fstream>

#include "access/passes.h"
#include "access/test_env.h"
#include "acl/rules.h"
#include "directory/store.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace quelt {
namespace {

constexpr uint64_t kNow = 1'900'000'000;

struct GrantEnv : testing::AccessEnv {
  testing::FakeNow now{kNow};
};

directory::Directory with_removed(std::vector<std::string> removed) {
  directory::Directory d;
  d.removed = std::move(removed);
  return d;
}

TEST(DirectoryGrant, RuleGivesThePassItsScopeAndLifetime) {
  GrantEnv env;
  Rule viewer{"@example.org", Scope{}, 60};
  viewer.scope.view_only = true;
  ASSERT_TRUE(acl_save({viewer, Rule{"long@other.org", Scope{}, 40 * 86'400}, Rule{"day@other.org", Scope{}, {}}}));
  // clang-format off
  const std::pair<std::string, uint64_t> cases[] = {
      {"ann@example.org", 300}, {"long@other.org", 2'592'000}, {"day@other.org", 86'400},
  };
  // clang-format on
  for (const auto& [login, secs] : cases) {
    auto granted = directory_signin_grant(env.store(), {login, {}});
    ASSERT_TRUE(granted) << granted.message();
    ASSERT_TRUE(*granted) << login;
    const DirectoryGrant& g = **granted;
    EXPECT_EQ(g.expires, kNow + secs) << login;
    EXPECT_EQ(g.token.size(), 32u);
    auto found = access_find_pass(env.store(), g.token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->scope, g.scope);
  }
  auto ann = directory_signin_grant(env.store(), {"ann@example.org", {}});
  ASSERT_TRUE(ann && *ann);
  EXPECT_TRUE((*ann)->scope.view_only);
  EXPECT_EQ(access_read_unexpired(env.store()).size(), 4u);
}

TEST(DirectoryGrant, RefusalsWriteNothing) {
  GrantEnv env;
  ASSERT_TRUE(acl_save({Rule{"*", Scope{}, {}}}));
  auto removed = [] { return Result<directory::Directory>(with_removed({"gone@example.org"})); };
  auto r = directory_signin_grant(env.store(), {"gone@example.org", {}}, removed);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  ASSERT_TRUE(acl_save({Rule{"@example.org", Scope{}, {}}}));
  r = directory_signin_grant(env.store(), {"ann@other.org", {}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(std::filesystem::exists(env.store()));
}

TEST(DirectoryGrant, TheAllowListStandsInForAnEmptyFile) {
  GrantEnv env;
  ASSERT_TRUE(settings_update([](Settings& s) {
    s.oidc_allow = {"@example.org"};
    s.oidc_view_only = true;
    return Result<void>();
  }));
  auto r = directory_signin_grant(env.store(), {"ann@example.org", {}});
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->scope.view_only);
  EXPECT_TRUE((*r)->scope.files);
  EXPECT_EQ((*r)->expires, kNow + 86'400);
}

TEST(DirectoryGrant, RemovedWhileIssuingLeavesNoPass) {
  GrantEnv env;
  ASSERT_TRUE(acl_save({Rule{"*", Scope{}, {}}}));
  auto earlier = directory_signin_grant(env.store(), {"ann@example.org", {}});
  ASSERT_TRUE(earlier && *earlier);
  int reads = 0;
  // The first read lets the account in; by the second it was deprovisioned.
  auto racing = [&reads] {
    return Result<directory::Directory>(++reads == 1 ? directory::Directory{} : with_removed({"ann@example.org"}));
  };
  auto r = directory_signin_grant(env.store(), {"ann@example.org", {}}, racing);
  ASSERT_TRUE(r) << r.message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(access_read_unexpired(env.store()).empty());
}

// A damaged directory.json is no empty one: read as empty, it would let a
// removed or deactivated person in with a full pass.
TEST(DirectoryGrant, ADamagedDirectoryRefusesEverySignIn) {
  GrantEnv env;
  ASSERT_TRUE(acl_save({Rule{"*", Scope{}, {}}}));
  std::filesystem::create_directories(directory::directory_path().parent_path());
  std::ofstream(directory::directory_path()) << R"({"users": [{"id": "1", "user_name": "gone@example.org", "act)";
  auto r = directory_signin_grant(env.store(), {"gone@example.org", {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with(std::string(kDirectoryUnreadable) + " (")) << r.message();
  EXPECT_TRUE(access_read_unexpired(env.store()).empty());
  // Damaged only after the pass was issued: the pass goes again.
  int reads = 0;
  auto damaged_later = [&reads]() -> Result<directory::Directory> {
    if (++reads == 1) return directory::Directory{};
    return make_error("cut short");
  };
  std::filesystem::remove(directory::directory_path());
  r = directory_signin_grant(env.store(), {"ann@example.org", {}}, damaged_later);
  ASSERT_FALSE(r);
  EXPECT_TRUE(access_read_unexpired(env.store()).empty());
}

TEST(DirectoryGrant, HostNotReadyWithoutAStore) {
  testing::AccessEnv env;
  ASSERT_TRUE(acl_save({Rule{"*", Scope{}, {}}}));
  auto r = directory_signin_grant(std::nullopt, {"ann@example.org", {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "host not ready");
  EXPECT_FALSE(std::filesystem::exists(env.store()));
}

}  // namespace
}  // namespace quelt
