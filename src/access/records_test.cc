#include "access/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <regex>

#include "access/test_env.h"

namespace quelt {
namespace {

using testing::AccessEnv;

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

std::string link_json(const std::string& extra = "") {
  return R"({"hash": ")" + kHashA + R"(", "expires": 100, "grant_secs": 300)" + extra + "}";
}
std::string pass_json(const std::string& extra = "") {
  return R"({"hash": ")" + kHashB + R"(", "expires": 200)" + extra + "}";
}
std::string doc(const std::string& link, const std::string& pass) {
  return R"({"links": [)" + link + R"(], "passes": [)" + pass + "]}";
}

TEST(AccessRead, DocumentsThatReadAsAnEmptyStore) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty object", "{}"},
      {"empty file", ""},
      {"link without grant_secs", doc(R"({"hash": "x", "expires": 1})", pass_json())},
      {"letter after the document", doc(link_json(), pass_json()) + " x"},
      {"devices of 256",
       doc(link_json(R"(, "used": {"network": "n", "os": "o", "pass_expires": 1, "devices": 256})"), "")},
      {"owner above 32 bits", doc(link_json(R"(, "owner": 4294967296)"), "")},
      {"negative expiry", doc("", R"({"hash": "h", "expires": -1})")},
      {"fractional expiry", doc("", R"({"hash": "h", "expires": 1.5})")},
      {"text for a flag", doc("", pass_json(R"(, "scope": {"files": "yes"}))"))},
      {"number for a text", doc("", pass_json(R"(, "device": 7)"))},
      {"known key twice", doc("", R"({"hash": "h", "expires": 1, "expires": 2})")},
      {"used missing a key", doc(link_json(R"(, "used": {"network": "n", "os": "o", "devices": 1})"), "")},
      {"passkey without public_key", doc("", pass_json(R"(, "passkey": {"id": "c"})"))},
      {"required key null", doc("", R"({"hash": null, "expires": 1})")},
      {"links not an array", R"({"links": {}})"},
      {"root an array", "[]"},
  };
  AccessEnv env;
  EXPECT_EQ(access_read_store(env.store()), AccessStore{}) << "missing file";
  for (const auto& c : cases) {
    env.write(c.bytes);
    EXPECT_EQ(access_read_store(env.store()), AccessStore{}) << c.what;
  }
}

TEST(AccessRead, ReadsAWellFormedDocumentWithWhiteSpaceAround) {
  AccessEnv env;
  env.write(" \r\n" +
            doc(link_json(R"(, "used": {"network": "10.0.0.1", "os": "iPhone", "pass_expires": 400, "devices": 2},
                             "owner": 42, "future": [1, {"x": null}])"),
                pass_json(R"(, "scope": {"view_only": true}, "created": 5, "device": "Kitchen",
                             "passkey": {"id": "cred", "public_key": "pk"}, "account": null, "renews": 86400)")) +
            "\n  \n");
  AccessStore s = access_read_store(env.store());
  ASSERT_EQ(s.links.size(), 1u);
  ASSERT_EQ(s.passes.size(), 1u);
  EXPECT_EQ(s.links[0].used, (Used{"10.0.0.1", "iPhone", 400, 2}));
  EXPECT_EQ(s.links[0].owner, 42u);
  EXPECT_EQ(s.links[0].scope, Scope{});
  const Pass& p = s.passes[0];
  Scope view_only;
  view_only.view_only = true;
  EXPECT_EQ(p.scope, view_only);
  EXPECT_TRUE(p.scope.files && p.scope.clipboard && !p.scope.ask && !p.scope.passkey && !p.scope.support);
  EXPECT_EQ(p.passkey, (Passkey{"cred", "pk", 0}));
  EXPECT_FALSE(p.account);
  EXPECT_EQ(p.renews, 86400u);
  EXPECT_EQ(p.created, 5u);
}

TEST(AccessRead, NullMeansAbsentForOptionalMembers) {
  auto with_null = access_store_parse(doc(link_json(R"(, "owner": null, "used": null, "scope": {"app": null})"),
                                          pass_json(R"(, "scope": null, "created": null, "link": null)")));
  auto without = access_store_parse(doc(link_json(), pass_json()));
  ASSERT_TRUE(with_null.ok()) << with_null.message();
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(*with_null, *without);
  EXPECT_FALSE(with_null->links[0].owner);
  EXPECT_FALSE(with_null->links[0].scope.app);
}

TEST(AccessWrite, MembersInOrderOptionalOnesOnlyWhenPresent) {
  AccessStore s;
  Pass bare;
  bare.hash = kHashB;
  bare.expires = 9;
  s.passes.push_back(bare);
  Pass full = bare;
  full.scope.support = true;
  full.scope.app = "Photos";
  full.passkey = Passkey{"c", "k", 3};
  full.account = "front-desk";
  full.link = kHashA;
  full.renews = 60;
  s.passes.push_back(full);
  Link link;
  link.hash = kHashA;
  link.used = Used{"2001:db8::/64", "iPhone", 7, 1};
  link.owner = 12;
  s.links.push_back(link);

  auto text = access_store_write(s);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->back(), '\n');
  auto j = nlohmann::ordered_json::parse(*text);
  auto keys = [](const nlohmann::ordered_json& o) {
    std::string out;
    for (const auto& [k, v] : o.items()) out += k + " ";
    return out;
  };
  EXPECT_EQ(keys(j), "links passes ");
  EXPECT_EQ(keys(j["passes"][0]), "hash expires scope created device ");
  EXPECT_EQ(keys(j["passes"][0]["scope"]), "view_only files clipboard ask passkey ");
  EXPECT_EQ(keys(j["passes"][1]), "hash expires scope created device passkey account link renews ");
  EXPECT_EQ(keys(j["passes"][1]["scope"]), "view_only files clipboard ask passkey support app ");
  EXPECT_EQ(keys(j["passes"][1]["passkey"]), "id public_key counter ");
  EXPECT_EQ(keys(j["links"][0]), "hash expires grant_secs scope used owner ");
  EXPECT_EQ(keys(j["links"][0]["used"]), "network os pass_expires devices ");
  // Two-space indentation with ": " after keys.
  EXPECT_EQ(text->substr(0, 16), "{\n  \"links\": [\n ");
  auto again = access_store_parse(*text);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, s);
}

TEST(AccessWrite, EmptyListsAreBareBrackets) {
  EXPECT_EQ(*access_store_write(AccessStore{}), "{\n  \"links\": [],\n  \"passes\": []\n}");
}

TEST(AccessValidity, APassNeedingAPasskeyLapsesAfterTheGracePeriod) {
  Pass p;
  p.created = 1000;
  p.expires = 5000;
  p.scope.passkey = true;
  EXPECT_TRUE(pass_valid(p, 1899));
  EXPECT_FALSE(pass_valid(p, 1900));
  p.passkey = Passkey{"c", "k", 0};
  EXPECT_TRUE(pass_valid(p, 4999));
  EXPECT_FALSE(pass_valid(p, 5000));
}

TEST(AccessTokens, SixteenRandomBytesAsLowerHexHashedLikeOpenssl) {
  auto a = access_new_token();
  auto b = access_new_token();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
  EXPECT_NE(*a, *b);
  // The stored hash is what the openssl command line gives for the token text.
  std::string cmd = "printf %s " + *a + " | openssl dgst -sha256 -r";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[128] = {};
  ASSERT_NE(std::fgets(out, sizeof out, pipe), nullptr);
  ::pclose(pipe);
  EXPECT_EQ(std::string(out).substr(0, 64), token_sha256_hex(*a));
  EXPECT_EQ(pass_id(token_sha256_hex(*a)), token_sha256_hex(*a).substr(0, 8));
}

TEST(AccessTokens, HashComparisonNeedsEqualLengthAndEveryByte) {
  EXPECT_TRUE(hash_equals(kHashA, kHashA));
  EXPECT_FALSE(hash_equals(kHashA, kHashA.substr(0, 63)));
  std::string last = kHashA;
  last.back() = 'b';
  EXPECT_FALSE(hash_equals(kHashA, last));
  EXPECT_TRUE(hash_equals("", ""));
}

}  // namespace
}  // namespace quelt
