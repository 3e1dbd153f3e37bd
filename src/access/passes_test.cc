#include "access/passes.h"

#include <gtest/gtest.h>

#include "access/links.h"
#include "access/store.h"
#include "access/test_env.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AccessEnv;
using testing::FakeNow;

constexpr uint64_t T = 1'700'000'000;
constexpr uint64_t kDay = 86'400;

Pass pass_with(const std::string& hash, uint64_t expires) {
  Pass p;
  p.hash = hash;
  p.expires = expires;
  return p;
}

TEST(PassIssue, LifetimesAreClampedAndTheAccountIsLowerCased) {
  AccessEnv env;
  FakeNow now(T);
  auto brief = access_issue_pass(env.store(), 0s, Scope{}, "Front-Desk");
  auto long_one = access_issue_pass(env.store(), std::chrono::days(90), Scope{}, "x");
  ASSERT_TRUE(brief.ok() && long_one.ok());
  EXPECT_EQ(brief->expires, T + 300);
  EXPECT_EQ(long_one->expires, T + 2'592'000);
  AccessStore s = access_read_store(env.store());
  ASSERT_EQ(s.passes.size(), 2u);
  EXPECT_EQ(s.passes[0].device, "Front-Desk");
  EXPECT_EQ(s.passes[0].account, "front-desk");
  EXPECT_EQ(s.passes[0].created, T);
  EXPECT_FALSE(s.passes[0].renews);
  EXPECT_EQ(access_token_hash(brief->token), pass_id(s.passes[0].hash));

  EXPECT_EQ(*access_revoke_account_passes(env.store(), "front"), 0u);
  EXPECT_EQ(*access_revoke_account_passes(env.store(), "FRONT-desk"), 1u);
  EXPECT_EQ(access_read_store(env.store()).passes.size(), 1u);
}

TEST(PassFind, FindsOnlyAValidPassWithItsDetails) {
  AccessEnv env;
  FakeNow now(T);
  Scope scope;
  scope.ask = true;
  auto issued = access_issue_pass(env.store(), 1h, scope, "Directory User");
  ASSERT_TRUE(issued.ok());
  auto found = access_find_pass(env.store(), issued->token);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, access_token_hash(issued->token));
  EXPECT_EQ(found->scope, scope);
  EXPECT_EQ(found->expires, T + 3600);
  EXPECT_FALSE(found->no_account);
  EXPECT_FALSE(found->passkey);
  EXPECT_FALSE(access_find_pass(env.store(), issued->token + "0"));
  EXPECT_EQ(access_find_pass_for_session(env.store(), issued->token), T + 3600);
  now.set(T + 3600);
  EXPECT_FALSE(access_find_pass(env.store(), issued->token));
  EXPECT_FALSE(access_find_pass_for_session(env.store(), issued->token));

  auto link = access_create_link(env.store(), 900, 1h, Scope{}, std::nullopt);
  auto guest = access_redeem_magic_link(env.store(), link->token, "Chrome on Linux", "10.0.0.1");
  ASSERT_TRUE(guest.ok() && *guest);
  EXPECT_TRUE(access_find_pass(env.store(), (*guest)->token)->no_account);
}

TEST(PassRenew, ARenewingPassMovesOnlyWhenItGainsADay) {
  AccessEnv env;
  FakeNow now(T);
  auto issued = access_issue_approved_pass(env.store(), std::chrono::days(30), Scope{}, "Guest laptop");
  ASSERT_TRUE(issued.ok());
  EXPECT_EQ(access_read_store(env.store()).passes[0].renews, 2'592'000u);

  now.set(T + kDay - 1);
  ino_t before = env.inode();
  EXPECT_FALSE(access_renew_pass(env.store(), issued->token));
  EXPECT_EQ(env.inode(), before);  // decided without the lock, nothing written
  now.set(T + kDay);
  EXPECT_EQ(access_renew_pass(env.store(), issued->token), T + kDay + 2'592'000);
  EXPECT_FALSE(access_renew_pass(env.store(), issued->token));
  Pass p = access_read_store(env.store()).passes[0];
  EXPECT_EQ(p.expires, T + kDay + 2'592'000);
  EXPECT_EQ(p.created, T);

  // A pass without a renewal period never moves.
  auto plain = access_issue_pass(env.store(), std::chrono::days(1), Scope{}, "x");
  now.set(T + 20 * kDay);
  EXPECT_FALSE(access_renew_pass(env.store(), plain->token));
}

TEST(Passkeys, AttachOnceWithinTheGracePeriodThenCountersMustAdvance) {
  AccessEnv env;
  FakeNow now(T);
  Scope scope;
  scope.passkey = true;
  auto issued = access_issue_pass(env.store(), std::chrono::days(7), scope, "Phone");
  auto other = access_issue_pass(env.store(), std::chrono::days(7), scope, "Tablet");
  ASSERT_TRUE(issued.ok() && other.ok());

  now.set(T + 600);
  EXPECT_FALSE(*access_update_passkey_counter(env.store(), issued->token, 1));  // no passkey yet
  EXPECT_TRUE(*access_attach_passkey(env.store(), issued->token, Passkey{"cred-1", "key-1", 0}));
  EXPECT_FALSE(*access_attach_passkey(env.store(), issued->token, Passkey{"cred-2", "key-2", 9}));
  EXPECT_FALSE(*access_attach_passkey(env.store(), "no such pass", Passkey{"c", "k", 0}));
  now.set(T + 899);
  EXPECT_TRUE(access_find_pass(env.store(), other->token));
  now.set(T + 900);
  EXPECT_FALSE(access_find_pass(env.store(), other->token));
  auto found = access_find_pass(env.store(), issued->token);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->passkey, (Passkey{"cred-1", "key-1", 0}));

  struct Step {
    uint32_t counter;
    bool accepted;
    uint32_t stored;
  } steps[] = {{0, true, 0}, {5, true, 5}, {5, false, 5}, {4, false, 5}, {0, false, 5}, {6, true, 6}};
  for (const auto& s : steps) {
    EXPECT_EQ(*access_update_passkey_counter(env.store(), issued->token, s.counter), s.accepted) << s.counter;
    EXPECT_EQ(access_find_pass(env.store(), issued->token)->passkey->counter, s.stored) << s.counter;
  }
  EXPECT_FALSE(*access_update_passkey_counter(env.store(), "no such pass", 7));
}

TEST(PassRevokeById, NeedsFourCharactersAndExactlyOneMatch) {
  AccessEnv env;
  FakeNow now(T);
  AccessStore s;
  s.passes = {pass_with("abcd1234" + std::string(56, '0'), T + 100),
              pass_with("abce1234" + std::string(56, '0'), T + 100),
              pass_with("abce5678" + std::string(56, '0'), T + 100)};
  env.write(*access_store_write(s));
  ino_t before = env.inode();

  EXPECT_FALSE(*access_revoke_pass_by_id(env.store(), "abc"));
  EXPECT_FALSE(*access_revoke_pass_by_id(env.store(), " \t abc\n"));
  EXPECT_EQ(env.inode(), before);  // too short: not even locked
  EXPECT_FALSE(fs::exists(env.config() / "access.lock"));

  EXPECT_FALSE(*access_revoke_pass_by_id(env.store(), "abcd12340"));  // longer than an id
  EXPECT_FALSE(*access_revoke_pass_by_id(env.store(), "abce"));       // ambiguous
  EXPECT_EQ(access_read_store(env.store()).passes.size(), 3u);
  EXPECT_TRUE(*access_revoke_pass_by_id(env.store(), " \tABCD "));
  EXPECT_TRUE(*access_revoke_pass_by_id(env.store(), "abce5678"));
  AccessStore after = access_read_store(env.store());
  ASSERT_EQ(after.passes.size(), 1u);
  EXPECT_EQ(pass_id(after.passes[0].hash), "abce1234");
}

TEST(PassRevoke, RevokingALinkPassClosesTheLinkToFurtherDevices) {
  AccessEnv env;
  FakeNow now(T);
  auto link = access_create_link(env.store(), 900, 1h, Scope{}, std::nullopt);
  ASSERT_TRUE(link.ok());
  auto first = access_redeem_magic_link(env.store(), link->token, "Chrome on Linux", "10.0.0.1");
  ASSERT_TRUE(first.ok() && *first);
  ASSERT_TRUE(access_revoke_refused_pass(env.store(), (*first)->token).ok());
  AccessStore s = access_read_store(env.store());
  EXPECT_TRUE(s.passes.empty());
  EXPECT_EQ(s.links[0].used->devices, 3);
  EXPECT_FALSE(access_redeem_magic_link(env.store(), link->token, "Chrome on Linux", "10.0.0.1").value());
  ASSERT_TRUE(access_revoke_refused_pass(env.store(), "no such pass").ok());

  // By id, the same.
  auto other = access_create_link(env.store(), 900, 1h, Scope{}, std::nullopt);
  auto pass = access_redeem_magic_link(env.store(), other->token, "Chrome on Linux", "10.0.0.1");
  ASSERT_TRUE(pass.ok() && *pass);
  ASSERT_TRUE(*access_revoke_pass_by_id(env.store(), access_token_hash((*pass)->token)));
  EXPECT_EQ(access_read_store(env.store()).links[1].used->devices, 3);
}

TEST(PassRevokeAll, CountsValidPassesAndEmptiesBothLists) {
  AccessEnv env;
  FakeNow now(T);
  AccessStore s;
  s.passes = {pass_with(std::string(64, '1'), T + 10), pass_with(std::string(64, '2'), T - 1),
              pass_with(std::string(64, '3'), T + 10)};
  Link owned;
  owned.hash = std::string(64, '9');
  owned.owner = 5;
  Link live = owned;
  live.owner.reset();
  live.expires = T + 10;
  s.links = {owned, live, live};
  env.write(*access_store_write(s));
  EXPECT_EQ(*access_revoke_all(env.store()), 2u);
  EXPECT_EQ(env.read(), *access_store_write(AccessStore{}));
}

TEST(PassList, SummariesOfValidPassesInFileOrder) {
  AccessEnv env;
  FakeNow now(T);
  Scope scope;
  scope.clipboard = false;
  auto a = access_issue_pass(env.store(), 1h, scope, "Alpha");
  auto b = access_issue_pass(env.store(), 2h, Scope{}, "Beta");
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(*access_attach_passkey(env.store(), b->token, Passkey{"c", "k", 0}));
  now.set(T + 3600);
  auto list = access_read_unexpired(env.store());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, access_token_hash(b->token));
  EXPECT_EQ(list[0].device, "Beta");
  EXPECT_TRUE(list[0].passkey);
  now.set(T);
  list = access_read_unexpired(env.store());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(pass_summary_serialize(list[0]),
            R"({"id":")" + list[0].id + R"(","expires":)" + std::to_string(T + 3600) + R"(,"created":)" +
                std::to_string(T) +
                R"(,"device":"Alpha","scope":{"view_only":false,"files":true,"clipboard":false,)"
                R"("ask":false,"passkey":false},"passkey":false})");
}

TEST(ScopeDescribe, NamesWhatIsLimitedInOrder) {
  Scope full;
  EXPECT_EQ(scope_describe(full), "full control");
  Scope s;
  s.view_only = true;
  s.files = false;
  s.ask = true;
  s.app = "Photos";
  EXPECT_EQ(scope_describe(s), "only Photos, view only, no files, asks first");
  Scope k;
  k.clipboard = false;
  k.passkey = true;
  k.support = true;
  EXPECT_EQ(scope_describe(k), "no clipboard, passkey");
}

TEST(FormatDurationWords, DaysMinutesOrRoundedHours) {
  struct Case {
    uint64_t secs;
    const char* words;
  } cases[] = {{0, "0 minutes"},     {59, "1 minute"},    {60, "1 minute"},      {61, "2 minutes"},
               {3'600, "1 hour"},    {5'399, "1 hour"},   {5'400, "2 hours"},    {86'400, "1 day"},
               {90'000, "25 hours"}, {604'800, "7 days"}, {2'592'000, "30 days"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration_words(c.secs), c.words) << c.secs;
}

}  // namespace
}  // namespace quelt
