#include "agents/records.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt::oauth {
namespace {

std::string error_of(const std::string& text) {
  auto r = agents_store_parse(text);
  return r ? std::string("<ok>") : r.message();
}

const char* kGrantHead =
    R"({"id":"grant_x","client_id":"c","client_name":"n","domain":"d","subject":"user","scopes":[],)";

TEST(AgentsRecords, EmptyObjectReadsAsDefaultsAndWritesAllFourKeys) {
  auto s = agents_store_parse("{}");
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(s->enabled);
  EXPECT_FALSE(s->is_public);
  EXPECT_TRUE(s->clients.empty() && s->grants.empty());
  EXPECT_EQ(agents_store_write_json(*s),
            "{\n  \"enabled\": true,\n  \"public\": false,\n  \"clients\": [],\n  \"grants\": []\n}");
  EXPECT_EQ(agents_store_fingerprint_json(*s), R"({"enabled":true,"public":false,"clients":[],"grants":[]})");
}

TEST(AgentsRecords, OptionalFieldsAreLeftOutAndNullReadsAsNone) {
  std::string text =
      std::string(R"({"clients":[{"id":"qtc_1","name":"A","redirect_uris":["x:/y"],)") +
      R"("auth_method":"none","secret_hash":null,"registration_hash":"","created":5,"extra":{"a":[1]}}],)" +
      R"("grants":[)" + kGrantHead + R"("created":1,"last_used":2,"approved_by":"me","unknown":true}]})";
  auto s = agents_store_parse(text);
  ASSERT_TRUE(s.ok()) << s.message();
  const Client& c = s->clients.at(0);
  EXPECT_TRUE(c.grant_types.empty());
  EXPECT_FALSE(c.secret_hash.has_value());
  const Grant& g = s->grants.at(0);
  EXPECT_FALSE(g.apps.has_value());
  EXPECT_FALSE(g.revoked || g.refresh.has_value() || g.rotated != 0);
  EXPECT_TRUE(g.retired.empty() && g.access.empty());
  std::string out = agents_store_fingerprint_json(*s);
  EXPECT_EQ(out.find("secret_hash"), std::string::npos);
  EXPECT_EQ(out.find("extra"), std::string::npos);
  EXPECT_EQ(out.find("unknown"), std::string::npos);
  EXPECT_EQ(out.find("\"apps\""), std::string::npos);
  EXPECT_NE(out.find(R"("grant_types":[])"), std::string::npos);
  EXPECT_NE(out.find(R"("installed":false,"install_requested":false)"), std::string::npos);

  // An empty app list is kept, and reads back differently from none.
  s->grants[0].apps = std::vector<std::string>{};
  auto again = agents_store_parse(agents_store_write_json(*s));
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->grants[0].apps.has_value());
  EXPECT_TRUE(again->grants[0].apps->empty());
  EXPECT_EQ(*again, *s);
}

TEST(AgentsRecords, WriterEscapesLikeTheFileFormSays) {
  Store s;
  Client c;
  c.id = "qtc_1";
  c.name = "a\"b\\c/\x01\x1f\t\b\f\n\r é \x7f";
  c.jwks = json::Any::from_compact(R"({"keys":[{"kty":"EC","x":1}]})");
  s.clients.push_back(c);
  std::string pretty = agents_store_write_json(s);
  EXPECT_NE(pretty.find(R"("name": "a\"b\\c/\u0001\u001f\t\b\f\n\r é )"
                        "\x7f\""),
            std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("\"jwks\": {\n        \"keys\": [\n          {\n            \"kty\": \"EC\",\n"),
            std::string::npos)
      << pretty;
  EXPECT_EQ(pretty.front(), '{');
  EXPECT_EQ(pretty.back(), '}');
  auto back = agents_store_parse(pretty);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, s);
}

TEST(AgentsRecords, ArrayFormsOfStoreAndRecords) {
  auto s = agents_store_parse("[true]");
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(s->enabled);
  EXPECT_FALSE(s->is_public);
  auto full = agents_store_parse(R"([false,true,[["qtc_1","A",[],"none",[],null,null,null,null,"",7]],[]])");
  ASSERT_TRUE(full.ok()) << full.message();
  EXPECT_EQ(full->clients.at(0).created, 7u);
  EXPECT_TRUE(full->is_public);
}

TEST(AgentsRecords, RefusalsNameTheCaseLineAndColumn) {
  // Positions are 1-based columns of the byte where reading stopped.
  struct Case {
    std::string text;
    std::string error;
    std::string stop_after;  // the column is just past this text's first occurrence
  };
  std::string grant_times = std::string(R"({"grants":[)") + kGrantHead;
  const Case cases[] = {
      {"{} x", "trailing characters", "{} x"},
      {grant_times + R"("created":-1,"last_used":1,"approved_by":""}]})", "invalid value: integer `-1`, expected u64",
       "-1"},
      {grant_times + R"("created":1.5,"last_used":1,"approved_by":""}]})",
       "invalid type: floating point `1.5`, expected u64", "1.5"},
      {grant_times + R"("created":"5","last_used":1,"approved_by":""}]})", "invalid type: string \"5\", expected u64",
       R"("5")"},
      {R"({"grants":[{"id":"g","client_id":"c","client_name":"n","scopes":[],"created":1,"last_used":1,"approved_by":""}]})",
       "missing field `domain`", R"("approved_by":""})"},
      {R"({"clients":[{"id":"a","id":"b"}]})", "duplicate field `id`", R"("a","id")"},
      {R"({"clients":[["qtc_1","A",[],"none"]]})", "invalid length 9, expected struct Client with 13 elements",
       R"("none"])"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean", ":1"},
      {R"({"clients":{}})", "invalid type: map, expected a sequence", ":{"},
  };
  EXPECT_EQ(error_of(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_of("{\n\n  \"enabled\": 2}"), "invalid type: integer `2`, expected a boolean at line 3 column 14");
  for (const auto& c : cases) {
    size_t column = c.text.find(c.stop_after) + c.stop_after.size();
    EXPECT_EQ(error_of(c.text), c.error + " at line 1 column " + std::to_string(column)) << c.text;
  }

  std::string deep =
      R"({"clients":[{"id":"a","name":"b","redirect_uris":[],"auth_method":"none","registration_hash":"",)"
      R"("created":1,"jwks":)";
  std::string deep_ok = deep + std::string(124, '[') + std::string(124, ']') + "}]}";
  EXPECT_EQ(error_of(deep_ok), "<ok>");  // 3 levels above the key set, 124 inside: 127
  std::string too_deep = deep + std::string(125, '[') + std::string(125, ']') + "}]}";
  EXPECT_NE(error_of(too_deep).find("recursion limit exceeded"), std::string::npos) << error_of(too_deep);
}

}  // namespace
}  // namespace quelt::oauth

namespace quelt::oauth {
namespace {

TEST(AgentsRecords, TimesTakeTheWholeUnsignedRange) {
  auto max = agents_store_parse(R"({"clients":[{"id":"a","name":"b","redirect_uris":[],"auth_method":"none",)"
                                R"("registration_hash":"","created":18446744073709551615}]})");
  ASSERT_TRUE(max.ok()) << max.message();
  EXPECT_EQ(max->clients[0].created, 18446744073709551615u);
  auto over = agents_store_parse(R"({"clients":[{"id":"a","name":"b","redirect_uris":[],"auth_method":"none",)"
                                 R"("registration_hash":"","created":18446744073709551616}]})");
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.message().starts_with("invalid type: floating point `")) << over.message();
}

}  // namespace
}  // namespace quelt::oauth
