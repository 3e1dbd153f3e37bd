#include "directory/logins.h"

#include <gtest/gtest.h>

namespace quelt::directory {
namespace {

using Logins = std::vector<std::string>;

User user(std::string id, std::string name, Logins emails = {}, bool active = true) {
  return User{std::move(id), std::move(name), active, std::nullopt, std::nullopt, std::move(emails)};
}

TEST(DirectoryLogins, MatchingIgnoresAsciiCaseOnly) {
  User ann = user("u1", "Ann.Lee@Example.com", {"ann@home.example", "Ärger@example.com"});
  struct Case {
    const char* login;
    bool matches;
  };
  const Case cases[] = {
      {"ann.lee@example.com", true},
      {"ANN@HOME.EXAMPLE", true},
      {"ärger@example.com", false},
      {"Ärger@example.com", true},
      {" ann.lee@example.com", false},
      {"ann", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(directory_user_matches(ann, c.login), c.matches) << c.login;
  EXPECT_EQ(directory_user_logins(ann), (Logins{"Ann.Lee@Example.com", "ann@home.example", "Ärger@example.com"}));
  EXPECT_EQ(directory_user_logins(user("u2", "bob", {"bob", "b@x"})), (Logins{"bob", "bob", "b@x"}));
}

TEST(DirectoryLogins, MarkingSkipsLoginsStillHeldOrAlreadyListed) {
  Directory d;
  d.users = {user("u1", "ann", {"shared@example.com"}), user("u2", "bob", {"Shared@Example.com"})};
  d.removed = {"old"};
  // Deleting ann: her address is also bob's.
  User ann = d.users[0];
  d.users.erase(d.users.begin());
  directory_mark_removed(d, directory_user_logins(ann));
  EXPECT_EQ(d.removed, (Logins{"old", "ann"}));
  directory_mark_removed(d, {"ann", "ann", "Old", "old"});
  EXPECT_EQ(d.removed, (Logins{"old", "ann", "Old"}));
  directory_unmark_removed(d, {"ANN", "old"});
  EXPECT_EQ(d.removed, (Logins{"ann", "Old"}));
  directory_unmark_removed(d, {"ann"});
  EXPECT_EQ(d.removed, (Logins{"Old"}));
}

TEST(DirectoryLogins, LostLogins) {
  struct Case {
    Logins old_logins;
    Logins new_logins;
    bool deactivated;
    Logins lost;
  };
  const Case cases[] = {
      {{"ann", "a@x"}, {"ann", "a@x"}, false, {}},
      {{"ann", "a@x", "b@x"}, {"ann", "b@x"}, false, {"a@x"}},
      {{"ann", "a@x"}, {"Ann", "a@x"}, false, {"ann"}},
      {{"ann", "a@x"}, {"anna", "c@x", "a@x"}, true, {"ann", "a@x", "anna", "c@x"}},
      {{"ann"}, {"ann"}, true, {"ann"}},
      {{}, {}, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directory_lost_logins(c.old_logins, c.new_logins, c.deactivated), c.lost);
  }
}

TEST(DirectoryLogins, WhatSignInReads) {
  Directory d;
  d.users = {user("u1", "ann@example.com", {"ann@home.example"}), user("u2", "bob@example.com", {}, false),
             user("u3", "ann@example.com")};
  d.groups = {DirectoryGroup{"g1", "Sales", std::nullopt, {"u2", "u1"}},
              DirectoryGroup{"g2", "Staff", std::nullopt, {"U1"}},
              DirectoryGroup{"g3", "Everyone", std::nullopt, {"u3", "u1", "u1"}}};
  d.removed = {"Carol@Example.com"};
  using Kind = DirectoryStanding::Kind;
  struct Case {
    const char* login;
    DirectoryStanding standing;
  };
  const Case cases[] = {
      {"ANN@home.example", {Kind::kFound, {"Sales", "Everyone"}}},
      {"ann@example.com", {Kind::kFound, {"Sales", "Everyone"}}},
      {"bob@example.com", {Kind::kRemoved, {}}},
      {"carol@example.com", {Kind::kRemoved, {}}},
      {"dave@example.com", {Kind::kNotFound, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(directory_user_groups(d, c.login), c.standing) << c.login;
  EXPECT_EQ(directory_user_groups(Directory{}, "anyone").kind, Kind::kNotFound);
}

}  // namespace
}  // namespace quelt::directory
