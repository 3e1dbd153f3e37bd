#include "agents/grants.h"

#include <gtest/gtest.h>

#include "agents/audit.h"
#include "agents/store.h"
#include "agents/test_env.h"
#include "secrets/digest.h"

namespace quelt {
namespace {

using testing::AgentsEnv;
using testing::audit_texts;
using testing::make_grant;

constexpr uint64_t kGrantsNow = 1'800'000'000;

TEST(GrantTokens, ShapesAndOnlyHashesAreStored) {
  AgentsEnv env;
  auto issued = grant_create(make_grant(grant_new_id(), "qtc_a", "user", kGrantsNow), kGrantsNow);
  ASSERT_TRUE(issued.ok()) << issued.message();
  EXPECT_EQ(issued->grant.id.size(), 20u);
  EXPECT_TRUE(issued->grant.id.starts_with("grant_"));
  const std::string& access = issued->access_token;
  ASSERT_TRUE(issued->refresh_token.has_value());
  const std::string& refresh = *issued->refresh_token;
  EXPECT_EQ(access.size(), 47u);
  EXPECT_TRUE(access.starts_with("qta_"));
  EXPECT_EQ(refresh.size(), 47u);
  EXPECT_TRUE(refresh.starts_with("qtr_"));
  std::string file = env.read();
  EXPECT_EQ(file.find(access), std::string::npos);
  EXPECT_EQ(file.find(refresh), std::string::npos);
  EXPECT_EQ(file.find(access.substr(4)), std::string::npos);
  EXPECT_NE(file.find(sha256_b64url(access)), std::string::npos);
  EXPECT_NE(file.find(sha256_b64url(refresh)), std::string::npos);
  auto stored = env.stored().grants.at(0);
  EXPECT_EQ(stored.access.at(0).expires, kGrantsNow + 600);
  EXPECT_EQ(stored.refresh, sha256_b64url(refresh));
  EXPECT_EQ(audit_texts().size(), 1u);
  EXPECT_NE(audit_texts()[0].find(R"("action":"granted","detail":"see and use this computer")"), std::string::npos);
}

TEST(GrantTokens, The65thAccessEntryDropsTheOldestAndExpiredOnesGo) {
  oauth::Grant g = make_grant("grant_x", "c", "app", kGrantsNow);
  for (int i = 0; i < 65; ++i) grant_tokens_new(g, kGrantsNow);
  ASSERT_EQ(g.access.size(), 64u);
  std::string first_kept = g.access.front().hash;
  // At kGrantsNow + 600 every entry has expired (expires == now is dead).
  auto tokens = grant_tokens_new(g, kGrantsNow + 600);
  ASSERT_EQ(g.access.size(), 1u);
  EXPECT_EQ(g.access[0].hash, sha256_b64url(tokens.access));
  EXPECT_NE(g.access[0].hash, first_kept);
  // An "app" grant never gets refresh tokens.
  EXPECT_FALSE(tokens.refresh.has_value());
  EXPECT_FALSE(g.refresh.has_value());
  EXPECT_TRUE(g.retired.empty());
  EXPECT_EQ(g.rotated, 0u);
  EXPECT_EQ(g.last_used, kGrantsNow + 600);
}

TEST(GrantTokens, RetiredKeepsTheNewest32) {
  oauth::Grant g = make_grant("grant_x", "c", "user", kGrantsNow);
  std::vector<std::string> hashes;
  for (int i = 0; i < 40; ++i) {
    grant_tokens_new(g, kGrantsNow + i);
    hashes.push_back(*g.refresh);
  }
  ASSERT_EQ(g.retired.size(), 32u);
  EXPECT_EQ(g.retired.back(), hashes[38]);
  EXPECT_EQ(g.retired.front(), hashes[7]);
  EXPECT_EQ(g.rotated, kGrantsNow + 39);
}

TEST(GrantRefresh, RotationGraceReuseAndOtherClients) {
  AgentsEnv env;
  auto made = grant_create(make_grant(grant_new_id(), "qtc_a", "user", kGrantsNow), kGrantsNow);
  ASSERT_TRUE(made.ok());
  const std::string first = *made->refresh_token;

  // The current token: new tokens, the presented hash retired last.
  auto renewed = grant_refresh(first, "qtc_a", kGrantsNow + 100);
  ASSERT_TRUE(renewed.ok());
  ASSERT_EQ(renewed->kind, RefreshOutcome::Issued);
  const std::string second = *renewed->issued->refresh_token;
  auto g = env.stored().grants.at(0);
  EXPECT_EQ(g.retired.back(), sha256_b64url(first));
  EXPECT_EQ(g.rotated, kGrantsNow + 100);

  // Another client presenting it: Invalid, nothing changes.
  ino_t before = env.inode();
  EXPECT_EQ(grant_refresh(second, "qtc_b", kGrantsNow + 101)->kind, RefreshOutcome::Invalid);
  // The newest retired within 30 s: Invalid, nothing changes.
  EXPECT_EQ(grant_refresh(first, "qtc_a", kGrantsNow + 129)->kind, RefreshOutcome::Invalid);
  EXPECT_EQ(env.inode(), before);
  EXPECT_FALSE(env.stored().grants.at(0).revoked);
  EXPECT_EQ(audit_texts().size(), 1u);

  // At 30 s: used twice, the grant is revoked and audited with ok false.
  auto reused = grant_refresh(first, "qtc_a", kGrantsNow + 130);
  ASSERT_TRUE(reused.ok());
  ASSERT_EQ(reused->kind, RefreshOutcome::Reused);
  EXPECT_TRUE(reused->reused->revoked);
  g = env.stored().grants.at(0);
  EXPECT_TRUE(g.revoked);
  EXPECT_TRUE(g.access.empty());
  EXPECT_FALSE(g.refresh.has_value());
  auto lines = audit_texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(R"("action":"revoked","detail":"a refresh token was used twice","app":null,"ok":false)"),
            std::string::npos);
  // The current token is useless now too.
  EXPECT_EQ(grant_refresh(second, "qtc_a", kGrantsNow + 131)->kind, RefreshOutcome::Invalid);
}

TEST(GrantRefresh, AnOlderRetiredTokenRevokesAtOnce) {
  AgentsEnv env;
  auto made = grant_create(make_grant(grant_new_id(), "qtc_a", "user", kGrantsNow), kGrantsNow);
  const std::string first = *made->refresh_token;
  auto r1 = grant_refresh(first, "qtc_a", kGrantsNow + 1);
  ASSERT_EQ(r1->kind, RefreshOutcome::Issued);
  auto r2 = grant_refresh(*r1->issued->refresh_token, "qtc_a", kGrantsNow + 2);
  ASSERT_EQ(r2->kind, RefreshOutcome::Issued);
  EXPECT_EQ(grant_refresh(first, "qtc_a", kGrantsNow + 3)->kind, RefreshOutcome::Reused);
}

TEST(GrantRefresh, ExpiredGrantsAreInvalidAndPrunedAtTheNextCreation) {
  AgentsEnv env;
  auto made = grant_create(make_grant(grant_new_id(), "qtc_a", "user", kGrantsNow), kGrantsNow);
  const std::string token = *made->refresh_token;
  EXPECT_EQ(grant_refresh(token, "qtc_a", kGrantsNow + kGrantIdleSecs)->kind, RefreshOutcome::Invalid);
  EXPECT_EQ(env.stored().grants.size(), 1u);
  ASSERT_TRUE(grant_create(make_grant(grant_new_id(), "qtc_b", "user", kGrantsNow + kGrantIdleSecs),
                           kGrantsNow + kGrantIdleSecs)
                  .ok());
  auto grants = env.stored().grants;
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].client_id, "qtc_b");

  oauth::Grant old = make_grant("grant_o", "c", "user", kGrantsNow);
  old.last_used = kGrantsNow + kGrantLifetimeSecs - 10;
  EXPECT_TRUE(grant_is_active(old, kGrantsNow + kGrantLifetimeSecs - 1));
  EXPECT_FALSE(grant_is_active(old, kGrantsNow + kGrantLifetimeSecs));
}

TEST(GrantCreate, ASecondApprovalReplacesTheFirstAuditedInOrder) {
  AgentsEnv env;
  auto first = grant_create(make_grant(grant_new_id(), "qtc_a", "user", kGrantsNow), kGrantsNow);
  auto second = grant_create(make_grant(grant_new_id(), "qtc_a", "user", kGrantsNow + 5), kGrantsNow + 5);
  ASSERT_TRUE(first.ok() && second.ok());
  auto grants = env.stored().grants;
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].id, second->grant.id);
  auto lines = audit_texts();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(first->grant.id), std::string::npos);
  EXPECT_NE(lines[1].find(R"("detail":"replaced by a new approval")"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("action":"granted")"), std::string::npos);
}

TEST(GrantCreate, TokensOfAFailedEditAreNeverHandedOut) {
  AgentsEnv env;
  env.write("agents.json", "not json");
  auto issued = grant_create(make_grant(grant_new_id(), "qtc_a", "user", kGrantsNow), kGrantsNow);
  EXPECT_FALSE(issued.ok());
  EXPECT_EQ(env.read(), "not json");
  EXPECT_TRUE(audit_texts().empty());
}

TEST(Pkce, Rfc7636PairAndTheVerifierRules) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  EXPECT_TRUE(pkce_verify(verifier, challenge));
  EXPECT_FALSE(pkce_verify(verifier, challenge.substr(1)));
  EXPECT_FALSE(pkce_verify(verifier, verifier));  // a plain challenge never matches
  struct Case {
    std::string verifier;
    bool ok;
  };
  const Case cases[] = {
      {std::string(42, 'a'), false},      {std::string(43, 'a'), true},        {std::string(128, '~'), true},
      {std::string(129, 'a'), false},     {std::string(42, 'a') + "+", false}, {std::string(42, 'a') + "=", false},
      {std::string(42, 'a') + ".", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pkce_verify(c.verifier, sha256_b64url(c.verifier)), c.ok) << c.verifier;
  }
}

TEST(GrantViews, ScopeWordsAndListing) {
  oauth::Grant g = make_grant("grant_x", "c", "user", kGrantsNow);
  g.scopes = {"computer:view"};
  EXPECT_EQ(grant_scope_words(g), "see this computer");
  g.scopes.push_back("computer:use");
  EXPECT_EQ(grant_scope_words(g), "see and use this computer");
  g.scopes = {"computer:view"};
  g.apps = std::vector<std::string>{"Notepad", "Excel"};
  EXPECT_EQ(grant_scope_words(g), "see this computer, only in Notepad, Excel");
  g.apps.reset();
  auto listing = grant_listing_json({g});
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(json::to_json(listing[0]),
            R"({"id":"grant_x","agent":"Agent c","domain":"agent.example","subject":"user","scopes":["computer:view"],)"
            R"("apps":null,"created":1800000000,"last_used":1800000000,"approved_by":"one of your devices"})");
}

}  // namespace
}  // namespace quelt
