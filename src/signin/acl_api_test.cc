// /admin/api/acl over real HTTP: curl against a web listener on loopback,
// the owner known by the access token as a bearer token.
#include "signin/acl_api.h"

#include <gtest/gtest.h>

#include "acl/rules.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "signin/test_server.h"
#include "tailscale/identity.h"
#include "testing/config_env.h"

namespace quelt::signin {
namespace {

constexpr const char* kToken = "owner-token-0123456789";

class AclApi : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.write_config("token", kToken);
    web::FeatureRouters f;
    f.acl = acl_router(server_.io(), tailscale::IdentityContext{owner_token_reader(env_.config() / "token"), nullptr});
    server_.start(std::move(f));
  }

  testing::CurlAnswer call(const std::string& method, std::optional<std::string> body = std::nullopt,
                           std::optional<std::string> type = "application/json", bool owner = true) {
    std::vector<std::string> args = {"-X", method, server_.url("/admin/api/acl")};
    if (owner) args.insert(args.end(), {"-H", std::string("Authorization: Bearer ") + kToken});
    if (type) args.insert(args.end(), {"-H", "Content-Type: " + *type});
    if (body) args.insert(args.end(), {"--data-binary", *body});
    return server_.curl(args);
  }

  quelt::testing::ConfigEnv env_;
  testing::TestServer server_;
};

TEST_F(AclApi, TheOwnerReadsAndReplacesTheRules) {
  auto r = call("GET");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"rules":[],"implicit":true})");

  ASSERT_TRUE(settings_update([](Settings& s) {
    s.oidc_allow = {"@example.org"};
    return Result<void>();
  }));
  r = call("GET");
  EXPECT_EQ(r.body, R"({"rules":[{"match":"@example.org","scope":{"view_only":false,"files":true,"clipboard":true,)"
                    R"("ask":false,"passkey":false}}],"implicit":true})");

  const std::string one = R"({"rules": [{"match": "@example.org", "scope": {"view_only": true}}], "x": 1})";
  r = call("PUT", one, "Application/JSON; charset=utf-8");
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string rule =
      R"({"match":"@example.org","scope":{"view_only":true,"files":true,"clipboard":true,"ask":false,"passkey":false}})";
  EXPECT_EQ(r.body, R"({"rules":[)" + rule + "]}");
  EXPECT_NE(r.headers.find("application/json"), std::string::npos);
  r = call("GET");
  EXPECT_EQ(r.body, R"({"rules":[)" + rule + R"(],"implicit":false})");
  ASSERT_EQ(acl_load().size(), 1u);

  r = call("PUT", R"({"rules": []})");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(acl_load().empty());
  EXPECT_EQ(call("GET").body.find(R"("implicit":true)") != std::string::npos, true);
}

TEST_F(AclApi, RefusalsLeaveTheFileAsItWas) {
  ASSERT_TRUE(acl_save({Rule{"*", Scope{}, 600}}));
  const std::string before = env_.read("acl.json");
  const std::string good = R"({"rules": [{"match": "ann@example.org"}]})";
  // The owner check comes first: a stranger gets 403 with nothing in it, whatever the body.
  for (auto [body, type] :
       {std::pair<std::string, std::optional<std::string>>{good, "application/json"}, {"not json", std::nullopt}}) {
    auto r = call("PUT", body, type, false);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "");
  }
  auto r = call("GET", std::nullopt, std::nullopt, false);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "");
  for (const std::optional<std::string>& type : {std::optional<std::string>("text/plain"), std::optional<std::string>(),
                                                 std::optional<std::string>("application/jsonx")}) {
    r = call("PUT", good, type);
    EXPECT_EQ(r.status, 415) << type.value_or("none");
    EXPECT_EQ(r.body, R"({"error":"send the body as JSON, with Content-Type: application/json"})");
  }
  r = call("PUT", R"({"rules": [{"scope": {}}]})");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("match"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("line 1"), std::string::npos) << r.body;
  r = call("PUT", "{\n  \"rules\": [\n    {\"match\": \"*\",}\n  ]\n}");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("line 3"), std::string::npos) << r.body;
  EXPECT_NE(r.headers.find("text/plain"), std::string::npos);
  r = call("PUT", R"({"rules": [{"match": "ann@example.org"}, {"match": " two words "}]})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "two words isn't an email, @domain, group:name or *");
  for (const char* method : {"POST", "DELETE"}) EXPECT_EQ(call(method).status, 405) << method;
  EXPECT_EQ(env_.read("acl.json"), before);
  // Good rules the computer can't save are its failure, not the request's.
  std::filesystem::remove(env_.config() / "acl.json");
  std::filesystem::create_directory(env_.config() / "acl.json");
  r = call("PUT", good);
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("saving the access rules failed"), std::string::npos) << r.body;
}

TEST(AclBodyJson, TheMediaTypeAloneCounts) {
  // clang-format off
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"application/json", true}, {" APPLICATION/json ;charset=utf-8", true}, {"application/json;", true},
      {"application/json\t", true}, {"application/json+x", false}, {"text/json", false}, {std::nullopt, false},
      {"application/json; x=\xc3\xa9", false}, {"", false},
  };
  // clang-format on
  for (const auto& [type, ok] : cases) {
    web::Request r;
    if (type) r.headers.push_back({"Content-Type", *type});
    auto refused = acl_body_json(r);
    EXPECT_EQ(!refused, ok) << type.value_or("none");
    if (refused) {
      EXPECT_EQ(refused->status, 415);
    }
  }
}

}  // namespace
}  // namespace quelt::signin
