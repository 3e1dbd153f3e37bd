#include "messages/http_api.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/http_body.h"

namespace quelt::messages {
namespace {

using namespace http;

constexpr std::string_view kJson = "application/json";

template <class T>
T read_ok(std::string_view body, std::string_view content_type = kJson) {
  auto r = read_json_body<T>(content_type, body);
  EXPECT_TRUE(r.ok()) << body << ": " << r.refusal.text;
  return r.ok() ? *r.value : T{};
}

template <class T>
HttpRefusal read_refused(std::string_view body, std::string_view content_type = kJson) {
  auto r = read_json_body<T>(content_type, body);
  EXPECT_FALSE(r.ok()) << body;
  return r.refusal;
}

TEST(HttpBodies, ReadWithDefaults) {
  LinkReq link = read_ok<LinkReq>("{}");
  EXPECT_EQ(link.duration, std::nullopt);
  EXPECT_FALSE(link.anywhere);
  EXPECT_EQ(link.scope, Scope{});
  EXPECT_TRUE(link.scope.files && link.scope.clipboard);
  EXPECT_FALSE(link.scope.view_only || link.scope.ask || link.scope.passkey || link.scope.support);

  Scope watch = read_ok<LinkReq>(R"({"scope":{"view_only":true}})").scope;
  EXPECT_TRUE(watch.view_only && watch.files && watch.clipboard);
  EXPECT_EQ(read_ok<LinkReq>(R"(["7d",true])"), (LinkReq{"7d", true, Scope{}}));
  EXPECT_EQ(read_ok<Scope>(R"([true])"), (Scope{true, true, true, false, false, false, std::nullopt}));

  EXPECT_EQ(read_ok<Groups>("{}").groups.size(), 0u);
  EXPECT_EQ(read_ok<Groups>(R"({"groups":[{"name":"lab","machines":["a","b"]},{"name":"x"}]})"),
            (Groups{{Group{"lab", {"a", "b"}}, Group{"x", {}}}}));
  EXPECT_EQ(read_ok<DisconnectReq>("{}").id, std::nullopt);
  EXPECT_EQ(read_ok<DisconnectReq>(R"({"id":null})").id, std::nullopt);
  EXPECT_EQ(read_ok<RevokeReq>("{}").id, std::nullopt);
  EXPECT_EQ(read_ok<RevokeReq>("[]").id, std::nullopt);
  EXPECT_EQ(read_ok<WakeReq>(R"({"target":"nas","force":true})").target, "nas");
  EXPECT_EQ(read_ok<Act>(R"({"key":"k","what":"connect","id":3,"yes":true})"), (Act{"k", "connect", 3, true}));
  EXPECT_EQ(read_ok<DecideReq>(R"({"id":3,"allow":false})"), (DecideReq{3, false}));
  EXPECT_EQ(read_ok<SettingReq>(R"({"key":"ask-guests","value":"on"})"), (SettingReq{"ask-guests", "on"}));
  EXPECT_EQ(read_ok<SignIn>(R"({"user":"ana","password":"pw"})", "application/merge-patch+json"),
            (SignIn{"ana", "pw"}));
}

TEST(HttpBodies, RefusalsCarryStatusAndText) {
  struct Case {
    HttpRefusal (*read)(std::string_view, std::string_view);
    const char* content_type;
    const char* body;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {read_refused<SignIn>, "application/json", R"({"user":"ana"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `password` at line 1 column 14"},
      {read_refused<SignIn>, "text/plain", R"({"user":"ana","password":"x"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {read_refused<SignIn>, "", "{}", 415, "Expected request with `Content-Type: application/json`"},
      {read_refused<SignIn>, "application/json", R"({"user":"ana",)", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 14"},
      {read_refused<SignIn>, "application/json", R"({"user":"a","password":"b"} x)", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 29"},
      {read_refused<SignIn>, "application/json", R"(["a"])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1, expected struct SignIn with 2 "
       "elements at line 1 column 5"},
      {read_refused<Act>, "application/json", R"({"key":"k","what":"connect","id":3,"yes":"true"})", 422,
       "Failed to deserialize the JSON body into the target type: yes: invalid type: string \"true\", expected a "
       "boolean at line 1 column 47"},
      {read_refused<Act>, "application/json", R"(["k","agent",1])", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 3, expected struct Act with 4 "
       "elements at line 1 column 15"},
      {read_refused<LinkReq>, "application/json", R"({"scope":null})", 422,
       "Failed to deserialize the JSON body into the target type: scope: invalid type: null, expected struct Scope at "
       "line 1 column 13"},
      {read_refused<DecideReq>, "application/json", R"({"id":"3","allow":true})", 422,
       "Failed to deserialize the JSON body into the target type: id: invalid type: string \"3\", expected u64 at line "
       "1 column 9"},
      {read_refused<DisconnectReq>, "application/json", R"({"id":-1})", 422,
       "Failed to deserialize the JSON body into the target type: id: invalid value: integer `-1`, expected u64 at "
       "line 1 column 8"},
      {read_refused<DisconnectReq>, "application/json", "[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct DisconnectReq with "
       "1 element at line 1 column 2"},
      {read_refused<SettingReq>, "application/json", R"({"key":"ask-guests","value":true})", 422,
       "Failed to deserialize the JSON body into the target type: value: invalid type: boolean `true`, expected a "
       "string at line 1 column 32"},
      {read_refused<Groups>, "application/json", R"({"groups":[{"machines":["m1"]}]})", 422,
       "Failed to deserialize the JSON body into the target type: groups[0]: missing field `name` at line 1 column 30"},
      {read_refused<Groups>, "application/json", R"({"groups":{}})", 422,
       "Failed to deserialize the JSON body into the target type: groups: invalid type: map, expected a sequence at "
       "line 1 column 11"},
      {read_refused<WakeReq>, "application/json", R"({"target":"a","target":"b"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `target` at line 1 column 22"},
  };
  for (const auto& c : cases) {
    HttpRefusal r = c.read(c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.text, c.text) << c.body;
  }
}

TEST(HttpBodies, JsonContentTypes) {
  for (const char* ok : {"application/json", "application/json; charset=utf-8", "APPLICATION/JSON",
                         "application/merge-patch+json", "application/vnd.api+json;x=1"}) {
    EXPECT_TRUE(json_content_type_ok(ok)) << ok;
  }
  for (const char* bad : {"", "text/plain", "text/json", "application/jsonp", "application/+json", "json",
                          "application/ json", "application/x-www-form-urlencoded"}) {
    EXPECT_FALSE(json_content_type_ok(bad)) << bad;
  }
}

TEST(Duration, ReadsDigitsAndOneUnit) {
  struct Case {
    const char* text;
    std::optional<uint64_t> seconds;
  };
  const Case cases[] = {
      {"90", 90},
      {" 7d ", 604800},
      {"30m", 1800},
      {"24h", 86400},
      {"2w", 1209600},
      {"5s", 5},
      {"0", 0},
      {"\xE2\x80\x83"
       "1h\t",
       3600},  // Unicode space around it
      {"1.5h", std::nullopt},
      {"30 m", std::nullopt},
      {"", std::nullopt},
      {"h", std::nullopt},
      {"-5m", std::nullopt},
      {"5hh", std::nullopt},
      {"5H", std::nullopt},
      {"24H", std::nullopt},
      {"+5m", std::nullopt},
      {"1h30m", std::nullopt},
      {"30min", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"30500568904943w", 30500568904943ull * 604800},
      {"30500568904944w", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = duration_parse(c.text);
    if (c.seconds) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, *c.seconds) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.message(), "expected a duration like 30m, 24h or 7d") << c.text;
    }
  }
}

}  // namespace
}  // namespace quelt::messages
