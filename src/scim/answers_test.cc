#include "scim/answers.h"

#include <gtest/gtest.h>

#include "messages/http_body.h"

namespace quelt::scim {
namespace {

using directory::DirectoryGroup;
using directory::User;

TEST(ScimAnswers, ResourcesInTheirOrder) {
  User bare{"u1", "bob", false, std::nullopt, std::nullopt, {}};
  EXPECT_EQ(
      scim_user_resource(bare),
      R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"id":"u1","userName":"bob","active":false,)"
      R"("displayName":null,"externalId":null,"emails":[],"meta":{"resourceType":"User","location":"/scim/v2/Users/u1"}})");
  User full{"u2", "Ann \"A\"", true, "Ann Lee", "x/1", {"ann@example.com", "a@example.org"}};
  EXPECT_EQ(
      scim_user_resource(full),
      R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"id":"u2","userName":"Ann \"A\"","active":true,)"
      R"("displayName":"Ann Lee","externalId":"x/1","emails":[{"value":"ann@example.com","primary":true},)"
      R"({"value":"a@example.org","primary":false}],"meta":{"resourceType":"User","location":"/scim/v2/Users/u2"}})");

  DirectoryGroup group{"g1", "Sales", std::nullopt, {"u2", "gone", "u1"}};
  EXPECT_EQ(
      scim_group_resource(group, {bare, full}),
      R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:Group"],"id":"g1","displayName":"Sales","externalId":null,)"
      R"("members":[{"value":"u2","display":"Ann \"A\""},{"value":"gone","display":null},{"value":"u1","display":"bob"}],)"
      R"("meta":{"resourceType":"Group","location":"/scim/v2/Groups/g1"}})");
}

TEST(ScimAnswers, OnlyTheFirstOfThreeEmailsIsPrimary) {
  User three{"u3", "cy", true, std::nullopt, std::nullopt, {"same@example.com", "same@example.com", "c@example.com"}};
  const std::string text = scim_user_resource(three);
  EXPECT_NE(text.find(R"("emails":[{"value":"same@example.com","primary":true},)"
                      R"({"value":"same@example.com","primary":false},{"value":"c@example.com","primary":false}])"),
            std::string::npos)
      << text;
  DirectoryGroup empty{"g2", "Nobody", std::nullopt, {}};
  EXPECT_NE(scim_group_resource(empty, {three}).find(R"("members":[])"), std::string::npos);
}

TEST(ScimAnswers, ErrorsAndContentType) {
  web::Response r = scim_error(404, "no such user");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("Content-Type"), "application/scim+json");
  EXPECT_EQ(r.body,
            R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],"status":"404","detail":"no such user"})");
  EXPECT_EQ(
      scim_error(500, "can't \"write\"\n").body,
      R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],"status":"500","detail":"can't \"write\"\n"})");
  EXPECT_EQ(scim_no_content().status, 204);
  EXPECT_TRUE(scim_no_content().body.empty());
  EXPECT_EQ(
      scim_service_provider_config_json(),
      R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:ServiceProviderConfig"],"patch":{"supported":true},)"
      R"("bulk":{"supported":false,"maxOperations":0,"maxPayloadSize":0},"filter":{"supported":true,"maxResults":500},)"
      R"("changePassword":{"supported":false},"sort":{"supported":false},"etag":{"supported":false},)"
      R"("authenticationSchemes":[{"type":"oauthbearertoken","name":"Bearer token",)"
      R"("description":"quelt config scim-token"}]})");
}

TEST(ScimAnswers, Paging) {
  std::vector<std::string> resources;
  for (int i = 1; i <= 600; ++i) resources.push_back("{\"n\":" + std::to_string(i) + "}");
  struct Case {
    const char* query;
    size_t total;      // of the first `total` resources
    const char* head;  // the envelope up to "Resources"
    int first;         // first resource on the page, 0 for none
    size_t items;
  };
  const Case cases[] = {
      {"", 3, R"("totalResults":3,"startIndex":1,"itemsPerPage":3)", 1, 3},
      {"startIndex=0", 3, R"("totalResults":3,"startIndex":1,"itemsPerPage":3)", 1, 3},
      {"startIndex=2&count=1", 3, R"("totalResults":3,"startIndex":2,"itemsPerPage":1)", 2, 1},
      {"startIndex=4", 3, R"("totalResults":3,"startIndex":4,"itemsPerPage":0)", 0, 0},
      {"startIndex=18446744073709551615", 3, R"("totalResults":3,"startIndex":18446744073709551615,"itemsPerPage":0)",
       0, 0},
      {"count=0", 3, R"("totalResults":3,"startIndex":1,"itemsPerPage":0)", 0, 0},
      {"count=1000", 600, R"("totalResults":600,"startIndex":1,"itemsPerPage":500)", 1, 500},
      {"", 150, R"("totalResults":150,"startIndex":1,"itemsPerPage":100)", 1, 100},
      {"startIndex=1&count=10", 0, R"("totalResults":0,"startIndex":1,"itemsPerPage":0)", 0, 0},
  };
  for (const auto& c : cases) {
    auto q = messages::read_query<messages::query::ScimList>(c.query);
    ASSERT_TRUE(q.ok()) << c.query;
    std::vector<std::string> matching(resources.begin(), resources.begin() + static_cast<std::ptrdiff_t>(c.total));
    web::Response r = scim_list_response(matching, *q.value);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/scim+json");
    std::string page;
    for (size_t i = 0; i < c.items; ++i) page += (i ? "," : "") + resources[c.first - 1 + i];
    EXPECT_EQ(r.body, R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:ListResponse"],)" + std::string(c.head) +
                          R"(,"Resources":[)" + page + "]}")
        << c.query;
  }
}

TEST(ScimAnswers, CollectKeepsFileOrder) {
  directory::Directory d;
  d.users = {{"u1", "b", true, {}, {}, {}}, {"u2", "a", true, {}, {}, {}}, {"u3", "B", true, {}, {}, {}}};
  d.groups = {{"g1", "x", {}, {"u3"}}};
  auto users = scim_users_collect(d, scim_parse_filter(R"(userName eq "b")"));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0], scim_user_resource(d.users[0]));
  EXPECT_EQ(users[1], scim_user_resource(d.users[2]));
  EXPECT_EQ(scim_users_collect(d, std::nullopt).size(), 3u);
  EXPECT_TRUE(scim_users_collect(d, scim_parse_filter(R"(displayName eq "b")")).empty());
  auto groups = scim_groups_collect(d, std::nullopt);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_NE(groups[0].find(R"({"value":"u3","display":"B"})"), std::string::npos) << groups[0];
}

}  // namespace
}  // namespace quelt::scim
