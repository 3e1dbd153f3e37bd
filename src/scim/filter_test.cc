#include "scim/filter.h"

#include <gtest/gtest.h>

namespace quelt::scim {
namespace {

using directory::DirectoryGroup;
using directory::User;

TEST(ScimFilter, ParsesTheOneForm) {
  struct Case {
    const char* text;
    std::optional<ScimFilter> parsed;
  };
  const Case cases[] = {
      {R"(userName eq "bjensen")", ScimFilter{"username", "bjensen"}},
      {R"(  USERNAME   EQ    "Ann Lee"  )", ScimFilter{"username", "Ann Lee"}},
      {"userName\teq\t\"a\"", ScimFilter{"username", "a"}},
      // U+3000 (ideographic space) and U+00A0 are white space too.
      {"userName\u3000eq\u3000\"a\"\u3000", ScimFilter{"username", "a"}},
      {"\u00a0displayName\u00a0Eq \"Sales\"", ScimFilter{"displayname", "Sales"}},
      {R"(userName eq "")", ScimFilter{"username", ""}},
      {R"(userName eq "say \"hi\"")", ScimFilter{"username", R"(say "hi")"}},
      {R"(userName eq "back\slash\\")", ScimFilter{"username", R"(back\slash\\)"}},
      {R"(userName eq "a\\"b")", ScimFilter{"username", R"(a\"b)"}},
      // Everything after the operator is the value: a compound reads as one comparison.
      {R"(userName eq "bjensen" and active eq "true")", ScimFilter{"username", R"(bjensen" and active eq "true)"}},
      {R"(Emails.Value eq "A@x")", ScimFilter{"emails.value", "A@x"}},
      {R"(name.familyName eq "O'Malley")", ScimFilter{"name.familyname", "O'Malley"}},
      // Not filters.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"userName", std::nullopt},
      {"userName eq", std::nullopt},
      {"userName eq ", std::nullopt},
      {R"(userName eq"bjensen")", std::nullopt},
      {R"(userName sw "J")", std::nullopt},
      {R"(userName ne "J")", std::nullopt},
      {R"(userName eqq "J")", std::nullopt},
      {R"(userName eq bjensen)", std::nullopt},
      {R"(userName eq ")", std::nullopt},
      {R"(userName eq "bjensen)", std::nullopt},
      {R"(title pr)", std::nullopt},
      {R"(title pr and userType eq "Employee")", std::nullopt},
      {R"(userType eq "Employee" and (emails.type eq "work"))", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scim_parse_filter(c.text), c.parsed) << c.text;
}

TEST(ScimFilter, WhoPasses) {
  User ann{"0a1b", "Ann@Example.com", true, std::nullopt, "ext-1", {"ann@home.example", "Work@Example.org"}};
  DirectoryGroup sales{"9f8e", "Sales \"EU\"", "g-ext", {}};
  struct Case {
    const char* filter;
    bool user;
    bool group;
  };
  const Case cases[] = {
      {R"(id eq "0a1b")", true, false},
      {R"(id eq "0A1B")", false, false},
      {R"(id eq "9f8e")", false, true},
      {R"(userName eq "ann@example.COM")", true, false},
      {R"(externalId eq "ext-1")", true, false},
      {R"(externalId eq "EXT-1")", false, false},
      {R"(externalId eq "g-ext")", false, true},
      {R"(emails eq "WORK@example.org")", true, false},
      {R"(emails.value eq "ann@home.example")", true, false},
      {R"(emails eq "Ann@Example.com")", false, false},
      {R"(displayName eq "sales \"eu\"")", false, true},
      {R"(displayName eq "Sales")", false, false},
      {R"(title eq "Tour Guide")", false, false},
      {R"(members eq "0a1b")", false, false},
  };
  for (const auto& c : cases) {
    auto f = scim_parse_filter(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(scim_user_filter_matches(f, ann), c.user) << c.filter;
    EXPECT_EQ(scim_group_filter_matches(f, sales), c.group) << c.filter;
  }
  EXPECT_TRUE(scim_user_filter_matches(std::nullopt, ann));
  EXPECT_TRUE(scim_group_filter_matches(std::nullopt, sales));
  // A user without an external id never matches an externalId filter.
  User bob{"b", "bob", true, std::nullopt, std::nullopt, {}};
  EXPECT_FALSE(scim_user_filter_matches(scim_parse_filter(R"(externalId eq "")"), bob));
}

}  // namespace
}  // namespace quelt::scim
