// The Users endpoints in process: records, the removed list and the passes
// of logins that lose access.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "access/passes.h"
#include "access/store.h"
#include "directory/store.h"
#include "scim/answers.h"
#include "scim/revoke.h"
#include "scim/test_env.h"
#include "testing/log_capture.h"

namespace quelt::scim {
namespace {

using Logins = std::vector<std::string>;
using nlohmann::json;

using testing::scim_error_text;

class ScimUsers : public ::testing::Test {
 protected:
  // Creates a user; its id.
  std::string create(const std::string& body) { return env_.create("Users", body); }
  json user(const std::string& id) { return json::parse(env_.call("GET", "/scim/v2/Users/" + id).body); }
  web::Response patch(const std::string& id, const std::string& operations) {
    return env_.call("PATCH", "/scim/v2/Users/" + id, R"({"Operations":)" + operations + "}");
  }
  // A device pass of the login, as directory sign-in issues them.
  void pass_for(const std::string& login) {
    ASSERT_TRUE(access_issue_pass(env_.access_store(), std::chrono::hours(1), Scope{}, login).ok());
  }
  size_t passes() { return access_read_unexpired(env_.access_store()).size(); }
  directory::Directory stored() { return directory::scim_directory_load(); }

  testing::ScimEnv env_{/*revokes=*/true};
};

TEST_F(ScimUsers, CreateTable) {
  create(R"({"userName":"alice@example.com"})");
  struct Case {
    const char* body;
    int status;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"userName":"Alice@Example.COM"})", 409, "a user with that userName exists"},
      {R"({"userName":"   "})", 400, "userName is required"},
      {R"({"userName":"\u3000"})", 400, "userName is required"},
      {R"({"displayName":"No Name"})", 400, "userName is required"},
      {R"([{"userName":"bob"}])", 400, "userName is required"},
      {R"({"userName":7})", 400, "userName is required"},
      {R"({"userName":"bob"} trailing)", 400, "invalid JSON: trailing characters at line 1 column 20"},
  };
  for (const auto& c : cases) {
    web::Response r = env_.call("POST", "/scim/v2/Users", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, scim_error_text(c.status, c.detail)) << c.body;
  }
  EXPECT_EQ(stored().users.size(), 1u);

  // Spaces around the name are kept; an id in the body is ignored.
  std::string id =
      create(R"({"id":"mine","userName":"  bob  ","emails":"bob@example.com","name":{"formatted":"Bob B"}})");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_EQ(
      env_.call("GET", "/scim/v2/Users/" + id).body,
      R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"id":")" + id +
          R"(","userName":"  bob  ","active":true,"displayName":"Bob B","externalId":null,)"
          R"("emails":[{"value":"bob@example.com","primary":true}],"meta":{"resourceType":"User","location":"/scim/v2/Users/)" +
          id + R"("}})");
  EXPECT_EQ(env_.call("GET", "/scim/v2/Users/" + id).header("Content-Type"), "application/scim+json");
  EXPECT_EQ(user(create(R"({"userName":"carol","displayName":"C","name":{"formatted":"Carol"}})"))["displayName"], "C");
  EXPECT_EQ(user(create(R"({"userName":"dave","emails":[{"type":"work"}]})"))["emails"], json::array());
}

TEST_F(ScimUsers, CreatingAnInactiveUserRevokesItsLoginsAtOnce) {
  pass_for("erin@example.com");
  pass_for("ERIN@home.example");
  pass_for("someone@example.com");
  // Re-creating a deleted login takes it off the removed list.
  env_.call("POST", "/scim/v2/Users", R"({"userName":"erin@example.com"})");
  directory::Directory d = stored();
  ASSERT_EQ(d.users.size(), 1u);
  EXPECT_EQ(env_.call("DELETE", "/scim/v2/Users/" + d.users[0].id).status, 204);
  EXPECT_EQ(stored().removed, Logins{"erin@example.com"});
  pass_for("erin@example.com");
  testing::LogCapture log;
  std::string id = create(R"({"userName":"erin@example.com","active":"FALSE","emails":["erin@home.example"]})");
  EXPECT_EQ(user(id)["active"], false);
  EXPECT_EQ(stored().removed, Logins{});
  EXPECT_EQ(passes(), 1u);
  EXPECT_NE(log.text().find("info scim: provisioned erin@example.com\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("info scim: erin@example.com lost access (2 guest pass(es) revoked)"), std::string::npos)
      << log.text();
}

TEST_F(ScimUsers, ReplaceResetsAllButTheName) {
  std::string id =
      create(R"({"userName":"ann","active":false,"displayName":"Ann","externalId":"e1","emails":["ann@example.com"]})");
  web::Response r = env_.call("PUT", "/scim/v2/Users/" + id, R"({"schemas":[],"id":"other"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"id":")" + id +
                        R"(","userName":"ann","active":true,"displayName":null,"externalId":null,"emails":[],)"
                        R"("meta":{"resourceType":"User","location":"/scim/v2/Users/)" +
                        id + R"("}})");
  EXPECT_EQ(r.body, env_.call("GET", "/scim/v2/Users/" + id).body);
  // The address went to the removed list.
  EXPECT_EQ(stored().removed, Logins{"ann@example.com"});
  EXPECT_EQ(env_.call("PUT", "/scim/v2/Users/" + id.substr(1) + "0", "{}").body, scim_error_text(404, "no such user"));
  EXPECT_EQ(env_.call("PUT", "/scim/v2/Users/" + id, "{").status, 400);
}

TEST_F(ScimUsers, RenamesKeepNamesUnique) {
  std::string ann = create(R"({"userName":"ann"})");
  std::string bob = create(R"({"userName":"bob","emails":["b@x"]})");
  const std::string before = env_.read();
  struct Case {
    const char* method;
    std::string body;
    int status;
    const char* detail;
  };
  const Case cases[] = {
      {"PUT", R"({"userName":"ANN"})", 409, "a user with that userName exists"},
      {"PUT", R"({"userName":" "})", 400, "userName is required"},
      {"PATCH", R"({"Operations":[{"op":"replace","path":"userName","value":"Ann"}]})", 409,
       "a user with that userName exists"},
      {"PATCH", R"({"Operations":[{"op":"replace","value":{"userName":""}}]})", 400, "userName is required"},
  };
  for (const auto& c : cases) {
    web::Response r = env_.call(c.method, "/scim/v2/Users/" + bob, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, scim_error_text(c.status, c.detail)) << c.body;
  }
  EXPECT_EQ(env_.read(), before);
  // Its own name in other letter case is fine.
  EXPECT_EQ(env_.call("PUT", "/scim/v2/Users/" + ann, R"({"userName":"Ann"})").status, 200);
  EXPECT_EQ(user(ann)["userName"], "Ann");
}

TEST_F(ScimUsers, PatchTable) {
  std::string id = create(R"({"userName":"ann","displayName":"Ann","externalId":"e1","emails":["a@x","b@x"]})");
  struct Case {
    std::string operations;
    int status;
    std::string check;  // a member of the answer, or the detail of a refusal
  };
  const Case cases[] = {
      {R"([{"op":"Replace","path":"displayName","value":"Annie"}])", 200, R"("displayName":"Annie")"},
      {R"([{"op":"add","path":"emails[type eq \"work\"].value","value":"w@x"}])", 200,
       R"("emails":[{"value":"w@x","primary":true}])"},
      {R"([{"op":"replace","path":"emails","value":[{"value":"c@x"},"d@x"]}])", 200,
       R"("emails":[{"value":"c@x","primary":true},{"value":"d@x","primary":false}])"},
      {R"([{"op":"remove","path":"emails[value eq \"c@x\"]"}])", 200, R"("emails":[])"},
      {R"([{"op":"remove","path":"externalId"}])", 200, R"("externalId":null)"},
      {R"([{"op":"remove","path":"displayname"}])", 200, R"("displayName":null)"},
      {R"([{"op":"replace","path":"name.formatted","value":"X"}])", 200, R"("displayName":null)"},
      {R"([{"op":"add","path":"name","value":{"formatted":"From Name"}}])", 200, R"("displayName":"From Name")"},
      {R"([{"op":"remove"},{"op":"remove","path":"title"}])", 200, R"("displayName":"From Name")"},
      {R"([{"op":"replace","value":{"active":"false","externalId":"e2"}}])", 200, R"("active":false,)"},
      {R"([{"op":"replace","path":"active","value":true}])", 200, R"("active":true,)"},
      {R"([{"op":"add","value":"not an object"}])", 200, R"("externalId":"e2")"},
      {R"([{"op":"replace","path":"displayName","value":"Z"},{"op":"move","path":"x"}])", 400,
       "unsupported operation move"},
      {R"([{"op":"COPY"}])", 400, "unsupported operation copy"},
      {R"([{"path":"displayName"}])", 400, "unsupported operation "},
      {R"(["remove"])", 400, "unsupported operation "},
  };
  for (const auto& c : cases) {
    const std::string before = env_.read();
    web::Response r = patch(id, c.operations);
    EXPECT_EQ(r.status, c.status) << c.operations << " " << r.body;
    if (c.status == 200) {
      EXPECT_NE(r.body.find(c.check), std::string::npos) << c.operations << " " << r.body;
      EXPECT_EQ(r.body, env_.call("GET", "/scim/v2/Users/" + id).body);
    } else {
      EXPECT_EQ(r.body, scim_error_text(c.status, c.check)) << c.operations;
      EXPECT_EQ(env_.read(), before) << c.operations;
    }
  }
  // No operations at all: 200 with the user as it was.
  const std::string now = env_.call("GET", "/scim/v2/Users/" + id).body;
  for (const char* body : {"{}", R"({"Operations":{}})", R"({"operations":[{"op":"move"}]})", "[]"}) {
    web::Response r = env_.call("PATCH", "/scim/v2/Users/" + id, body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(r.body, now) << body;
  }
  EXPECT_EQ(patch(std::string(32, 'f'), "[]").body, scim_error_text(404, "no such user"));
}

TEST_F(ScimUsers, DeprovisioningRevokesTheLoginsThatLoseAccess) {
  std::string id = create(R"({"userName":"ann@example.com","emails":["ann@home.example"]})");
  for (const char* login : {"ann@example.com", "ann@example.com", "ann@home.example", "bob@example.com"})
    pass_for(login);
  testing::LogCapture log;

  // Only the display name changes: nothing is lost, nothing revoked.
  EXPECT_EQ(env_.call("PUT", "/scim/v2/Users/" + id, R"({"displayName":"Ann","emails":["ann@home.example"]})").status,
            200);
  EXPECT_EQ(passes(), 4u);
  EXPECT_EQ(log.text().find("lost access"), std::string::npos);

  // A rename: the old name is gone (removed list, passes revoked).
  EXPECT_EQ(patch(id, R"([{"op":"Replace","path":"userName","value":"ann.lee@example.com"}])").status, 200);
  EXPECT_EQ(passes(), 2u);
  EXPECT_EQ(stored().removed, Logins{"ann@example.com"});
  EXPECT_NE(log.text().find("info scim: ann.lee@example.com lost access (2 guest pass(es) revoked)"), std::string::npos)
      << log.text();

  // A change of letter case only: the old form's passes go, the removed list stays.
  pass_for("ann.lee@example.com");
  EXPECT_EQ(patch(id, R"([{"op":"replace","value":{"userName":"Ann.Lee@example.com"}}])").status, 200);
  EXPECT_EQ(passes(), 2u);
  EXPECT_EQ(stored().removed, Logins{"ann@example.com"});

  // Deactivation: every old and new login, the log naming the new name.
  pass_for("ann.lee@example.com");
  pass_for("new@example.com");
  EXPECT_EQ(
      env_.call(
              "PUT", "/scim/v2/Users/" + id,
              R"({"userName":"Ann.Lee@example.com","active":"False","emails":["ann@home.example","new@example.com"]})")
          .status,
      200);
  EXPECT_EQ(passes(), 1u);  // bob's
  EXPECT_NE(log.text().find("info scim: Ann.Lee@example.com lost access (3 guest pass(es) revoked)"), std::string::npos)
      << log.text();

  // Active again: nothing comes back, nothing is revoked.
  const auto lines = [&] {
    size_t n = 0;
    for (size_t at = log.text().find("lost access"); at != std::string::npos;
         at = log.text().find("lost access", at + 1))
      ++n;
    return n;
  };
  const size_t before = lines();
  EXPECT_EQ(patch(id, R"([{"op":"replace","path":"active","value":true}])").status, 200);
  EXPECT_EQ(lines(), before);
  EXPECT_EQ(passes(), 1u);
}

TEST_F(ScimUsers, DeleteLeavesNoTrace) {
  std::string ann = create(R"({"userName":"ann","emails":["shared@example.com"]})");
  std::string bob = create(R"({"userName":"bob","emails":["Shared@Example.com"]})");
  for (const char* group : {"Sales", "Staff"}) {
    EXPECT_EQ(env_.call("POST", "/scim/v2/Groups",
                        std::string(R"({"displayName":")") + group + R"(","members":[{"value":")" + ann +
                            R"("},{"value":")" + bob + R"("}]})")
                  .status,
              201);
  }
  pass_for("shared@example.com");
  pass_for("ann");
  testing::LogCapture log;
  EXPECT_EQ(env_.call("DELETE", "/scim/v2/Users/" + ann).status, 204);
  EXPECT_TRUE(env_.call("DELETE", "/scim/v2/Users/" + bob.substr(0, 31)).body == scim_error_text(404, "no such user"));
  directory::Directory d = stored();
  ASSERT_EQ(d.groups.size(), 2u);
  for (const auto& g : d.groups) EXPECT_EQ(g.members, Logins{bob});
  // bob still holds the address: revoked, but not on the removed list.
  EXPECT_EQ(d.removed, Logins{"ann"});
  EXPECT_EQ(passes(), 0u);
  EXPECT_NE(log.text().find("info scim: ann lost access (2 guest pass(es) revoked)"), std::string::npos) << log.text();
  EXPECT_EQ(env_.call("GET", "/scim/v2/Users/" + ann).body, scim_error_text(404, "no such user"));
  // The line is written when nothing was revoked too.
  EXPECT_EQ(env_.call("DELETE", "/scim/v2/Users/" + bob).status, 204);
  EXPECT_NE(log.text().find("info scim: bob lost access (0 guest pass(es) revoked)"), std::string::npos) << log.text();
  EXPECT_EQ(stored().removed, (Logins{"ann", "bob", "Shared@Example.com"}));
}

TEST_F(ScimUsers, ListsAndLookUps) {
  std::string ann = create(R"({"userName":"ann","emails":["ann@example.com"]})");
  create(R"({"userName":"bob","externalId":"B-1"})");
  struct Case {
    std::string query;
    int status;
    size_t total;
  };
  const Case cases[] = {
      {"", 200, 2},
      {"?filter=emails+eq+%22ANN%40EXAMPLE.COM%22", 200, 1},
      {"?filter=externalId%20eq%20%22B-1%22", 200, 1},
      {"?filter=externalId%20eq%20%22b-1%22", 200, 0},
      {"?filter=title+eq+%22Tour+Guide%22", 200, 0},
      {"?filter=displayName+eq+%22bob%22", 200, 0},
      {"?filter=id+eq+%22" + ann + "%22", 200, 1},
      {"?filter=", 400, 0},
      {"?filter=userName+sw+%22a%22", 400, 0},
      {"?unknown=1&startIndex=1", 200, 2},
  };
  for (const auto& c : cases) {
    web::Response r = env_.call("GET", "/scim/v2/Users" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    if (c.status == 400) {
      EXPECT_EQ(r.body, scim_error_text(400, R"(only `attribute eq \"value\"` filters are supported)")) << c.query;
      continue;
    }
    EXPECT_EQ(json::parse(r.body)["totalResults"], c.total) << c.query;
  }
  // Ids are compared exactly.
  std::string upper = ann;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper != ann) {
    EXPECT_EQ(env_.call("GET", "/scim/v2/Users/" + upper).body, scim_error_text(404, "no such user"));
  }
  EXPECT_EQ(env_.call("GET", "/scim/v2/Users/" + ann).status, 200);
}

}  // namespace
}  // namespace quelt::scim
