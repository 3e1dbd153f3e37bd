#include "messages/query.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/http_body.h"

namespace quelt::messages {
namespace {

using namespace query;

constexpr std::string_view kForm = "application/x-www-form-urlencoded";

TEST(QueryRecords, ScimPagingDefaults) {
  struct Case {
    const char* query;
    uint64_t start;
    uint64_t count;
  };
  const Case cases[] = {
      {"", 1, 100},
      {"count=1000", 1, 500},
      {"startIndex=0&count=500", 1, 500},
      {"startIndex=7&count=0", 7, 0},
      {"filter=userName+eq+%22ana%22&count=%2B20", 1, 20},
  };
  for (const auto& c : cases) {
    auto r = read_query<ScimList>(c.query);
    ASSERT_TRUE(r.ok()) << c.query << ": " << r.refusal.text;
    EXPECT_EQ(scim_start_index(*r.value), c.start) << c.query;
    EXPECT_EQ(scim_count(*r.value), c.count) << c.query;
  }
  auto filter = read_query<ScimList>("filter=userName+eq+%22ana%22");
  ASSERT_TRUE(filter.ok());
  EXPECT_EQ(filter.value->filter, "userName eq \"ana\"");
}

TEST(QueryRecords, RefusedQueriesAre400) {
  struct Case {
    HttpRefusal (*read)(std::string_view);
    const char* query;
    const char* text;
  };
  auto scim = [](std::string_view q) { return read_query<ScimList>(q).refusal; };
  auto admin = [](std::string_view q) { return read_query<AdminAuth>(q).refusal; };
  auto files = [](std::string_view q) { return read_query<FilesRaw>(q).refusal; };
  auto records = [](std::string_view q) { return read_query<TestRecords>(q).refusal; };
  const Case cases[] = {
      {scim, "count=", "Failed to deserialize query string: count: invalid value: string \"\", expected u64"},
      {scim, "count=-1", "Failed to deserialize query string: count: invalid value: string \"-1\", expected u64"},
      {admin, "", "Failed to deserialize query string: missing field `token`"},
      {admin, "t=1", "Failed to deserialize query string: missing field `token`"},
      {admin, "token=a&token=b", "Failed to deserialize query string: duplicate field `token`"},
      {files, "t=x", "Failed to deserialize query string: missing field `path`"},
      {records, "Kind=a", "Failed to deserialize query string: missing field `kind`"},
  };
  for (const auto& c : cases) {
    HttpRefusal r = c.read(c.query);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.text, c.text) << c.query;
  }
  auto ok = read_query<FilesRaw>("path=%2Fhome%2Fana%2Fa+b.txt&t=tk");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok.value, (FilesRaw{"tk", "/home/ana/a b.txt"}));
  auto sso = read_query<SsoCallback>("error=access_denied&state=s");
  ASSERT_TRUE(sso.ok());
  EXPECT_EQ(*sso.value, (SsoCallback{std::nullopt, "s", "access_denied"}));
}

TEST(FormRecords, TestRoutes) {
  auto approvals = read_form_body<TestApprovals>(kForm, "allow=true");
  ASSERT_TRUE(approvals.ok());
  EXPECT_EQ(*approvals.value, (TestApprovals{std::nullopt, true}));
  auto with_id = read_form_body<TestApprovals>("application/x-www-form-urlencoded; charset=UTF-8", "id=4&allow=false");
  ASSERT_TRUE(with_id.ok());
  EXPECT_EQ(*with_id.value, (TestApprovals{4, false}));
  auto corrupt = read_form_body<TestDrop>(kForm, "frames=4294967295");
  ASSERT_TRUE(corrupt.ok());
  EXPECT_EQ(corrupt.value->frames, 4294967295u);

  struct Case {
    HttpRefusal refusal;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {read_form_body<TestSwitch>(kForm, "on=1").refusal, 422,
       "Failed to deserialize form body: on: invalid value: string \"1\", expected `true` or `false`"},
      {read_form_body<TestDrop>(kForm, "frames=4294967296").refusal, 422,
       "Failed to deserialize form body: frames: invalid value: string \"4294967296\", expected u32"},
      {read_form_body<TestApprovals>(kForm, "id=abc&allow=true").refusal, 422,
       "Failed to deserialize form body: id: invalid value: string \"abc\", expected u64"},
      {read_form_body<TestApprovals>(kForm, "id=1").refusal, 422,
       "Failed to deserialize form body: missing field `allow`"},
      {read_form_body<TestSwitch>("application/json", "on=true").refusal, 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.refusal.status, c.status) << c.text;
    EXPECT_EQ(c.refusal.text, c.text);
  }
}

TEST(FormRecords, OAuthMapKeepsTheLastValue) {
  auto m = read_form_map(kForm, "grant_type=authorization_code&code=c&grant_type=refresh_token&refresh_token=r%2Bs");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value->at("grant_type"), "refresh_token");
  EXPECT_EQ(m.value->at("refresh_token"), "r+s");
  auto json = read_form_map("application/json", "grant_type=x");
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.refusal.status, 415);
}

TEST(ForwardAuth, RedirectStaysUnderFwd) {
  struct Case {
    std::optional<std::string> to;
    const char* target;
  };
  const Case cases[] = {
      {std::nullopt, "/fwd/"},
      {"/fwd/8080/admin/", "/fwd/8080/admin/"},
      {"/fwd/", "/fwd/"},
      {"//evil.example/fwd/", "/fwd/"},
      {"/fwd//evil.example", "/fwd/"},
      {"/fwd/8080\\..\\x", "/fwd/"},
      {"https://evil.example/fwd/", "/fwd/"},
      {"/fwd", "/fwd/"},
      {"/fwd/8080/\r\nSet-Cookie: a=b", "/fwd/"},
      {std::string("/fwd/8080/\0x", 11), "/fwd/"},
      {"/fwd/8080/\x7f", "/fwd/"},
      {"", "/fwd/"},
  };
  for (const auto& c : cases) EXPECT_EQ(forward_auth_target(c.to), c.target) << c.to.value_or("(none)");
  auto q = read_query<FwdAuth>("t=tok&to=%2Ffwd%2F3000%2F%0D%0ALocation%3A+x");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(forward_auth_target(q.value->to), "/fwd/");
}

}  // namespace
}  // namespace quelt::messages
