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

std::optional<web::Response> check(std::vector<web::Header> headers) {
  web::Request r;
  r.headers = std::move(headers);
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
  for (const auto& c : cases) {
    auto refusal = check(c.headers);
    std::string shown = c.headers.empty() ? "(none)" : c.headers[0].value;
    EXPECT_EQ(!refusal.has_value(), c.allowed) << shown;
    if (refusal) {
      EXPECT_EQ(refusal->status, 401) << shown;
      EXPECT_EQ(refusal->body, kUnauthorized) << shown;
      EXPECT_EQ(refusal->header("Content-Type"), "application/scim+json");
    }
  }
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
