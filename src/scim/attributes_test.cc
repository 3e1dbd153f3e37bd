#include "scim/attributes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quelt::scim {
namespace {

using directory::User;
using Logins = std::vector<std::string>;

Json parse(const std::string& text) {
  auto parsed = scim_parse_json_body(text);
  EXPECT_TRUE(std::holds_alternative<Json>(parsed)) << text;
  return std::holds_alternative<Json>(parsed) ? std::get<Json>(parsed) : Json();
}

TEST(ScimAttributes, JsonBodies) {
  struct Case {
    std::string body;
    const char* detail;  // none: parses
  };
  const Case cases[] = {
      {R"( {"a":[1,{"b":null}]} )", nullptr},
      {"[]", nullptr},
      {"\"x\"", nullptr},
      {"", "invalid JSON: EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1} x", "invalid JSON: trailing characters at line 1 column 9"},
      {"{\"a\":}", "invalid JSON: expected value at line 1 column 6"},
      {"{\"a\":\"\xff\"}", "invalid JSON: invalid unicode code point at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto parsed = scim_parse_json_body(c.body);
    if (!c.detail) {
      EXPECT_TRUE(std::holds_alternative<Json>(parsed)) << c.body;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<web::Response>(parsed)) << c.body;
    const auto& r = std::get<web::Response>(parsed);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],"status":"400","detail":")" +
                          std::string(c.detail) + "\"}")
        << c.body;
  }
  // Members keep the order they were sent in.
  EXPECT_EQ(parse(R"({"z":1,"a":2})").dump(), R"({"z":1,"a":2})");
}

TEST(ScimAttributes, ApplyingABodyToAUser) {
  struct Case {
    const char* body;
    User after;  // starting from `start`
  };
  const User start{"id1", "ann", true, "Ann", "e1", {"ann@example.com"}};
  const Case cases[] = {
      {R"({"userName":"  bob  "})", {"id1", "  bob  ", true, "Ann", "e1", {"ann@example.com"}}},
      {R"({"USERNAME":42})", start},
      {R"({"id":"other","schemas":[],"meta":{}})", start},
      {R"([{"userName":"x"}])", start},
      {R"("userName")", start},
      {R"({"displayName":null,"externalId":7})", {"id1", "ann", true, std::nullopt, std::nullopt, {"ann@example.com"}}},
      {R"({"active":"FALSE"})", {"id1", "ann", false, "Ann", "e1", {"ann@example.com"}}},
      {R"({"active":false,"Active":"True"})", start},
      {R"({"active":"no"})", start},
      {R"({"active":0})", start},
      {R"({"emails":"solo@example.com"})", {"id1", "ann", true, "Ann", "e1", {"solo@example.com"}}},
      {R"({"emails":null})", {"id1", "ann", true, "Ann", "e1", {}}},
      {R"({"emails":[{"type":"work"},{"value":3}]})", {"id1", "ann", true, "Ann", "e1", {}}},
      {R"({"emails":["a@x",{"value":"b@x","primary":true},5,{"value":null},"c@x"]})",
       {"id1", "ann", true, "Ann", "e1", {"a@x", "b@x", "c@x"}}},
      // "name" counts only while no display name is set at that moment.
      {R"({"name":{"formatted":"Ann Lee"}})", start},
      {R"({"displayName":null,"name":{"formatted":"Ann Lee"}})",
       {"id1", "ann", true, "Ann Lee", "e1", {"ann@example.com"}}},
      {R"({"displayName":"Babs","name":{"formatted":"Ann Lee"}})",
       {"id1", "ann", true, "Babs", "e1", {"ann@example.com"}}},
      {R"({"displayName":null,"name":{"formatted":"Ann Lee"},"displayName":"Babs"})", start},
  };
  for (const auto& c : cases) {
    auto parsed = scim_parse_json_body(c.body);
    if (!std::holds_alternative<Json>(parsed)) {
      // A key twice is not JSON we read; the case is here to show it.
      EXPECT_EQ(std::get<web::Response>(parsed).status, 400) << c.body;
      continue;
    }
    User u = start;
    scim_apply_user_attributes(u, std::get<Json>(parsed));
    EXPECT_EQ(u, c.after) << c.body;
  }
  // A later displayName replaces, or clears, what "name" set.
  User u{"id1", "ann", true, std::nullopt, std::nullopt, {}};
  scim_apply_user_attributes(u, parse(R"({"name":{"formatted":"Ann Lee"},"displayName":"Babs"})"));
  EXPECT_EQ(u.display_name, "Babs");
  scim_apply_user_attributes(u, parse(R"({"displayName":null,"name":{"formatted":"Ann"},"displayname":false})"));
  EXPECT_EQ(u.display_name, std::nullopt);
}

TEST(ScimAttributes, EmailValuesAndMemberIds) {
  EXPECT_EQ(scim_email_values(parse(R"(["a",{"value":"b"},{"value":1},{},null,["c"],"d"])")), (Logins{"a", "b", "d"}));
  EXPECT_EQ(scim_email_values(parse(R"({"value":"a"})")), Logins{});
  EXPECT_EQ(
      scim_member_ids(parse(R"([{"value":"u1","display":"x"},"u2",{"value":3},{"display":"u4"},{"value":"u1"}])")),
      (Logins{"u1", "u1"}));
  EXPECT_EQ(scim_member_ids(parse(R"({"value":"u1"})")), Logins{});
  EXPECT_EQ(scim_member_ids(Json()), Logins{});
  EXPECT_EQ(scim_text_member(parse(R"({"a":"x","b":1})"), "a"), "x");
  EXPECT_EQ(scim_text_member(parse(R"({"a":"x","b":1})"), "b"), std::nullopt);
  EXPECT_EQ(scim_text_member(parse(R"(["a"])"), "a"), std::nullopt);
  EXPECT_TRUE(scim_member(parse(R"({"a":1})"), "b").is_null());
}

}  // namespace
}  // namespace quelt::scim
