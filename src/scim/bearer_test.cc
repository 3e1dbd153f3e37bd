#include "scim/bearer.h"

#include <gtest/gtest.h>

#include "scim/test_env.h"

namespace quelt::scim {
namespace {

using testing::kScimToken;

constexpr const char* kUnauthorized =
    R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],"status":"401","detail":"bad or missing bearer token"})";
constexpr const char* kNotSetUp =
    R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],"status":"404","detail":"SCIM isn't set up on this computer"})";

std::optional<web::Response> check(std::vector<web::Header> headers, std::string remote = "192.0.2.1") {
  web::Request r;
  r.headers = std::move(headers);
  r.remote = std::move(remote);
  return scim_check_bearer(r);
}

TEST(ScimBearer, Table) {
  testing::ScimEnv env;
  const std::string t = kScimToken;
  struct Case {
    std::vector<web::Header> headers;
    bool allowed;
  };
  const Case cases[] = {
      {{{"Authorization", "Bearer " + t}}, true},
      {{{"authorization", "Bearer " + t}}, true},
      {{{"Authorization", "Bearer    " + t}}, true},
      {{{"Authorization", "Bearer " + t + "  \t"}}, true},
      {{{"Authorization", "Bearer \t" + t}}, true},
      {{{"Authorization", "Bearer " + t}, {"Authorization", "Bearer wrong"}}, true},
      {{{"Authorization", "Bearer wrong"}, {"Authorization", "Bearer " + t}}, false},
      {{}, false},
      {{{"Authorization", ""}}, false},
      {{{"Authorization", "bearer " + t}}, false},
      {{{"Authorization", "BEARER " + t}}, false},
      {{{"Authorization", "Basic " + t}}, false},
      {{{"Authorization", t}}, false},
      {{{"Authorization", "Bearer"}}, false},
      {{{"Authorization", "Bearer "}}, false},
      {{{"Authorization", "Bearer\t" + t}}, false},
      {{{"Authorization", "Bearer " + t.substr(0, t.size() - 1)}}, false},
      {{{"Authorization", "Bearer " + t + "0"}}, false},
      {{{"Authorization", "Bearer " + t.substr(0, 31) + "F"}}, false},
      {{{"Authorization", "Bearer " + t + "\xc3\xa9"}}, false},
      {{{"Authorization", "Bearer \x7f" + t}}, false},
      {{{"Authorization", "Bearer " + t + "\x01"}}, false},
      {{{"Authorization", "Bearer " + t + "\x80"}}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // An address each: ten wrong tokens from one would block it.
    auto refusal = check(c.headers, "198.51.100." + std::to_string(++n));
    std::string shown = c.headers.empty() ? "(none)" : c.headers[0].value;
    EXPECT_EQ(!refusal.has_value(), c.allowed) << shown;
    if (refusal) {
      EXPECT_EQ(refusal->status, 401) << shown;
      EXPECT_EQ(refusal->body, kUnauthorized) << shown;
      EXPECT_EQ(refusal->header("Content-Type"), "application/scim+json");
    }
  }
}

// Wrong tokens count for SCIM alone: ten block the address there, the right
// token included, and neither another address nor the viewers' sign-in.
TEST(ScimBearer, TenWrongTokensBlockTheAddress) {
  testing::ScimEnv env;
  const std::vector<web::Header> wrong = {{"Authorization", "Bearer wrong"}};
  const std::vector<web::Header> right = {{"Authorization", std::string("Bearer ") + kScimToken}};
  // No token at all is no secret tried.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(check({}, "203.0.113.9")->status, 401);
  EXPECT_FALSE(check(right, "203.0.113.9"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(check(wrong, "203.0.113.9")->status, 401) << i;
  auto refusal = check(wrong, "::ffff:203.0.113.9");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 429);
  EXPECT_EQ(refusal->body, testing::scim_error_text(429, "too many attempts"));
  // The right token still gets in, and the viewers' sign-in counts apart.
  EXPECT_FALSE(check(right, "203.0.113.9"));
  EXPECT_FALSE(signin_failures_throttled("203.0.113.9"));
  EXPECT_FALSE(check(right, "203.0.113.10"));
}

TEST(ScimBearer, NotSetUpComesFirstAndTheTokenIsReadEachTime) {
  testing::ScimEnv env;
  const std::string good = std::string("Bearer ") + kScimToken;
  for (const char* content : std::initializer_list<const char*>{"", "  \n\t", nullptr}) {
    if (content) {
      env.token(content);
    } else {
      std::filesystem::remove(env.config() / "scim-token");
    }
    for (const auto& headers : {std::vector<web::Header>{{"Authorization", good}}, std::vector<web::Header>{}}) {
      auto refusal = check(headers);
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->status, 404);
      EXPECT_EQ(refusal->body, kNotSetUp);
    }
  }
  env.token("  other-token-0123456789 \r\n");
  EXPECT_FALSE(check({{"Authorization", "Bearer other-token-0123456789"}}));
  EXPECT_TRUE(check({{"Authorization", good}}));
}

}  // namespace
}  // namespace quelt::scim
