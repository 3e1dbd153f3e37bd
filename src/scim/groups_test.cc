// The Groups endpoints in process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directory/store.h"
#include "scim/test_env.h"

namespace quelt::scim {
namespace {

using Ids = std::vector<std::string>;
using nlohmann::json;

using testing::scim_error_text;

class ScimGroups : public ::testing::Test {
 protected:
  std::string create(const std::string& body) { return env_.create("Groups", body); }
  Ids members(const std::string& id) {
    for (const auto& g : directory::scim_directory_load().groups) {
      if (g.id == id) return g.members;
    }
    return {"<no group>"};
  }

  testing::ScimEnv env_;
};

TEST_F(ScimGroups, CreateTable) {
  web::Response ann = env_.call("POST", "/scim/v2/Users", R"({"userName":"ann"})");
  const std::string ann_id = json::parse(ann.body)["id"];
  web::Response r = env_.call("POST", "/scim/v2/Groups",
                              R"({"id":"x","displayName":" Sales ","externalId":"s-1","members":[{"value":")" + ann_id +
                                  R"("},"bare",{"value":"nobody","display":"N"},{"value":")" + ann_id + R"("}]})");
  ASSERT_EQ(r.status, 201) << r.body;
  const std::string id = json::parse(r.body)["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(r.body, R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:Group"],"id":")" + id +
                        R"(","displayName":" Sales ","externalId":"s-1","members":[{"value":")" + ann_id +
                        R"(","display":"ann"},{"value":"nobody","display":null},{"value":")" + ann_id +
                        R"(","display":"ann"}],"meta":{"resourceType":"Group","location":"/scim/v2/Groups/)" + id +
                        R"("}})");
  EXPECT_EQ(env_.call("GET", "/scim/v2/Groups/" + id).body, r.body);
  struct Case {
    const char* body;
    int status;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"displayName":" sales "})", 409, "a group with that displayName exists"},
      {R"({"displayName":"  "})", 400, "displayName is required"},
      {R"({"displayName":5})", 400, "displayName is required"},
      {R"({"members":[]})", 400, "displayName is required"},
      {R"([{"displayName":"x"}])", 400, "displayName is required"},
  };
  for (const auto& c : cases) {
    web::Response refused = env_.call("POST", "/scim/v2/Groups", c.body);
    EXPECT_EQ(refused.status, c.status) << c.body;
    EXPECT_EQ(refused.body, scim_error_text(c.status, c.detail)) << c.body;
  }
  EXPECT_EQ(directory::scim_directory_load().groups.size(), 1u);
}

TEST_F(ScimGroups, ReplaceKeepsTheNameAndEmptiesTheRest) {
  std::string sales = create(R"({"displayName":"Sales","externalId":"e","members":[{"value":"u1"}]})");
  std::string staff = create(R"({"displayName":"Staff"})");
  web::Response r = env_.call("PUT", "/scim/v2/Groups/" + sales, R"({"displayName":7})");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("displayName":"Sales","externalId":null,"members":[])"), std::string::npos) << r.body;
  EXPECT_EQ(env_.call("PUT", "/scim/v2/Groups/" + sales,
                      R"({"displayName":"SALES","members":[{"value":"u2"},{"value":"u2"}]})")
                .status,
            200);
  EXPECT_EQ(members(sales), (Ids{"u2", "u2"}));
  // Names stay unique, and not blank.
  const std::string before = env_.read();
  EXPECT_EQ(env_.call("PUT", "/scim/v2/Groups/" + sales, R"({"displayName":"staff"})").body,
            scim_error_text(409, "a group with that displayName exists"));
  EXPECT_EQ(env_.call("PUT", "/scim/v2/Groups/" + sales, R"({"displayName":""})").body,
            scim_error_text(400, "displayName is required"));
  EXPECT_EQ(env_.read(), before);
  EXPECT_EQ(env_.call("PUT", "/scim/v2/Groups/" + std::string(32, '0'), "{}").body,
            scim_error_text(404, "no such group"));
  EXPECT_EQ(env_.call("PUT", "/scim/v2/Groups/" + staff, "{\"members\":").status, 400);
}

TEST_F(ScimGroups, PatchTable) {
  std::string id = create(R"({"displayName":"Sales","externalId":"e","members":[{"value":"a"},{"value":"b"}]})");
  create(R"({"displayName":"Staff"})");
  struct Case {
    std::string operations;
    int status;
    Ids members;         // after a 200
    const char* detail;  // of a 400
  };
  const Case cases[] = {
      {R"([{"op":"add","path":"members","value":[{"value":"b"},{"value":"c"},{"value":"c"}]}])",
       200,
       {"a", "b", "c"},
       ""},
      {R"([{"op":"remove","path":"members","value":[{"value":"a"},{"value":"zz"}]}])", 200, {"b", "c"}, ""},
      {R"([{"op":"Add","path":"Members","value":{"value":"x"}}])", 200, {"b", "c"}, ""},
      {R"([{"op":"remove","path":"members[value eq \"c\"]"}])", 200, {"b"}, ""},
      {R"([{"op":"remove","path":"members[VALUE Eq \"b\"]"}])", 200, {}, ""},
      {R"([{"op":"replace","path":"members","value":[{"value":"d"},{"value":"d"}]}])", 200, {"d", "d"}, ""},
      {R"([{"op":"add","value":{"displayName":"Sales EU","members":[{"value":"e"}],"externalId":"ignored"}}])",
       200,
       {"d", "d", "e"},
       ""},
      {R"([{"op":"replace","value":{"members":[{"value":"f"}]}}])", 200, {"f"}, ""},
      {R"([{"op":"replace","path":"displayName","value":3}])", 200, {"f"}, ""},
      {R"([{"op":"remove","path":"members","value":"not a list"}])", 200, {}, ""},
      {R"([{"op":"add","path":"members","value":[{"value":"g"}]},{"op":"replace","path":"members"}])", 200, {}, ""},
      {R"([{"op":"add","path":"members","value":[{"value":"h"}]}])", 200, {"h"}, ""},
      {R"([{"op":"remove","path":"members","value":[]}])", 200, {}, ""},
      // Refusals leave everything as it was, earlier operations included.
      {R"([{"op":"add","path":"members","value":[{"value":"z"}]},{"op":"remove"}])",
       400,
       {},
       "unsupported operation remove "},
      {R"([{"op":"replace","path":"externalId","value":"x"}])", 400, {}, "unsupported operation replace externalId"},
      {R"([{"op":"move","path":"members"}])", 400, {}, "unsupported operation move members"},
      {R"([{"path":"members"}])", 400, {}, "unsupported operation  members"},
      {R"([{"op":"remove","path":"Members[value eq \"h\"]"}])", 400, {}, "bad member filter"},
      {R"([{"op":"remove","path":"members[display eq \"h\"]"}])", 400, {}, "bad member filter"},
      {R"([{"op":"remove","path":"members[value sw \"h\"]"}])", 400, {}, "bad member filter"},
      {R"([{"op":"remove","path":"members["}])", 400, {}, "bad member filter"},
      {R"([{"op":"remove","path":"members[value eq \"h\"].display"}])", 400, {}, "bad member filter"},
      {R"([{"op":"replace","path":"displayName","value":"STAFF"}])", 409, {}, "a group with that displayName exists"},
      {R"([{"op":"add","value":{"displayName":" "}}])", 400, {}, "displayName is required"},
  };
  for (const auto& c : cases) {
    const std::string before = env_.read();
    web::Response r = env_.call("PATCH", "/scim/v2/Groups/" + id, R"({"Operations":)" + c.operations + "}");
    EXPECT_EQ(r.status, c.status) << c.operations << " " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(members(id), c.members) << c.operations;
      EXPECT_EQ(r.body, env_.call("GET", "/scim/v2/Groups/" + id).body);
    } else {
      EXPECT_EQ(r.body, scim_error_text(c.status, c.detail)) << c.operations;
      EXPECT_EQ(env_.read(), before) << c.operations;
    }
  }
  web::Response renamed = env_.call("GET", "/scim/v2/Groups/" + id);
  EXPECT_NE(renamed.body.find(R"("displayName":"Sales EU","externalId":"e")"), std::string::npos) << renamed.body;
  EXPECT_EQ(env_.call("PATCH", "/scim/v2/Groups/" + id, "{}").status, 200);
  EXPECT_EQ(env_.call("PATCH", "/scim/v2/Groups/nope", "{}").body, scim_error_text(404, "no such group"));
}

TEST_F(ScimGroups, DeleteAndLists) {
  web::Response ann = env_.call("POST", "/scim/v2/Users", R"({"userName":"ann"})");
  const std::string ann_id = json::parse(ann.body)["id"];
  std::string sales = create(R"({"displayName":"Sales","members":[{"value":")" + ann_id + R"("}]})");
  std::string staff = create(R"({"displayName":"Staff","externalId":"S-1"})");
  struct Case {
    std::string query;
    size_t total;
  };
  const Case cases[] = {
      {"", 2},
      {"?filter=displayName+eq+%22SALES%22", 1},
      {"?filter=externalId+eq+%22S-1%22", 1},
      {"?filter=members+eq+%22" + ann_id + "%22", 0},
      {"?filter=id+eq+%22" + staff + "%22", 1},
      {"?count=1&startIndex=2", 2},
  };
  for (const auto& c : cases) {
    web::Response r = env_.call("GET", "/scim/v2/Groups" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(json::parse(r.body)["totalResults"], c.total) << c.query;
  }
  EXPECT_EQ(json::parse(env_.call("GET", "/scim/v2/Groups?count=1&startIndex=2").body)["Resources"][0]["id"], staff);
  EXPECT_EQ(env_.call("GET", "/scim/v2/Groups?filter=displayName").status, 400);

  EXPECT_EQ(env_.call("DELETE", "/scim/v2/Groups/" + sales).status, 204);
  EXPECT_EQ(env_.call("DELETE", "/scim/v2/Groups/" + sales).body, scim_error_text(404, "no such group"));
  EXPECT_EQ(env_.call("GET", "/scim/v2/Groups/" + sales).body, scim_error_text(404, "no such group"));
  // The users stay as they were.
  EXPECT_EQ(env_.call("GET", "/scim/v2/Users/" + ann_id).status, 200);
  EXPECT_EQ(directory::scim_directory_load().users.size(), 1u);
}

}  // namespace
}  // namespace quelt::scim
