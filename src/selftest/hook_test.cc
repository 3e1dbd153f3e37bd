#include "selftest/hook.h"

#include <gtest/gtest.h>

#include <chrono>

#include "selftest/hook_server_testing.h"

namespace quelt::selftest {
namespace {

TEST(SelftestHook, AnswersAndFailures) {
  const std::string big(kHookBodyLimit + 1, 'x');
  CannedServer server({
      {"/test/input", ok(R"({"events":[{"t":"click"}]})")},
      {"/test/text", ok("plain")},
      {"/test/bad-utf8", ok("\xff\xfe")},
      {"/test/not-json", ok("{")},
      {"/test/teapot", "HTTP/1.1 418 I'm a teapot\r\nContent-Length: 3\r\n\r\nno!"},
      {"/test/big", ok(big)},
      {"/test/records?kind=privacy", ok(R"({"records":[true,false]})")},
      {"/test/records?kind=fit", ok(R"({"records":{"a":1}})")},
      {"/test/records?kind=none", ok(R"({})")},
  });
  auto input = hook_get_json(server.base(), "/test/input");
  ASSERT_TRUE(input) << input.message();
  EXPECT_EQ((*input)["events"][0]["t"], "click");
  EXPECT_EQ(*hook_get_text(server.base(), "/test/text"), "plain");
  EXPECT_FALSE(hook_get_text(server.base(), "/test/bad-utf8"));
  EXPECT_FALSE(hook_get_json(server.base(), "/test/not-json"));
  EXPECT_FALSE(hook_get_json(server.base(), "/test/teapot"));
  EXPECT_FALSE(hook_get_text(server.base(), "/test/missing"));
  EXPECT_FALSE(hook_get_text(server.base(), "/test/big"));
  EXPECT_EQ(hook_records(server.base(), "privacy").size(), 2u);
  EXPECT_TRUE(hook_records(server.base(), "fit").empty());
  EXPECT_TRUE(hook_records(server.base(), "none").empty());
  EXPECT_TRUE(hook_records(server.base(), "missing").empty());

  auto posted = hook_request(server.base(), "POST", "/test/text", std::string(R"({"on":true})"));
  ASSERT_TRUE(posted);
  const std::string req = server.last_request();
  EXPECT_NE(req.find("POST /test/text HTTP/1.1"), std::string::npos);
  EXPECT_NE(req.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(req.find(R"({"on":true})"), std::string::npos);
}

TEST(SelftestHook, GivesUpAfterItsLimitAndOnNoServer) {
  CannedServer server(std::map<std::string, std::string>{{"/test/slow", "slow"}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hook_get_json(server.base(), "/test/slow"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(19900));
  EXPECT_LT(took, std::chrono::milliseconds(40000));
  EXPECT_FALSE(hook_get_json("http://127.0.0.1:1", "/test/input"));
  EXPECT_FALSE(hook_get_json("https://127.0.0.1:1", "/test/input"));
}

}  // namespace
}  // namespace quelt::selftest
