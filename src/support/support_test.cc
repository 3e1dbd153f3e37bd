#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/session.h"
#include "support/test_service.h"
#include "testing/config_env.h"

namespace quelt::support {
namespace {

namespace fs = std::filesystem;

TEST(SupportCode, DigitsInGroupsOfThree) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"123456", "123 456"}, {"12-34 56", "123 456"}, {"1234567", "123 456 7"}, {"ab", ""}, {"12", "12"},
  };
  for (const auto& [given, shown] : cases) EXPECT_EQ(support_code_grouped(given), shown) << given;
}

TEST(SupportPort, FromTheStatusUrl) {
  const std::pair<std::string_view, uint16_t> cases[] = {
      {"http://10.0.0.2:8080/", 8080}, {"http://10.0.0.2:8080//", 8080}, {"http://host:+81", 81}, {"http://host", 0},
      {"http://host:70000", 0},        {"http://host:80x", 0},           {"http://host:", 0},
  };
  for (const auto& [url, port] : cases) EXPECT_EQ(support_port_of_url(url), port) << url;
}

TEST(SupportTempDir, FreshPrivateAndNamedAsTold) {
  auto a = support_temp_config_dir();
  auto b = support_temp_config_dir();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), fs::temp_directory_path());
  const std::string name = a->filename().string();
  ASSERT_TRUE(name.starts_with("quelt-support-"));
  EXPECT_EQ(name.size(), std::string("quelt-support-").size() + 8);
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(*a);
  fs::remove_all(*b);
}

TEST(SupportService, RegisterAndCancel) {
  testing::ConfigEnv env;
  testing::SupportService service;
  SupportSession s;
  s.base = service.base();
  s.url = "https://svc.example/app/#r=K&l=T";
  s.ended = true;  // nothing of its own to end

  support_server_register(s);
  EXPECT_EQ(s.code, "123 456");
  EXPECT_EQ(s.cancel, "c1");
  EXPECT_EQ(s.error, std::nullopt);

  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {200, R"({"cancel":"c2"})", "no code"},
      {200, R"({"code":7,"cancel":"c2"})", "no code"},
      {200, R"({"code":"1234567"})", "no cancel token"},
      {503, R"({"code":"1","cancel":"c"})", "reach the support server: the server answered 503"},
  };
  for (const auto& c : cases) {
    service.answer(c.status, c.body);
    support_server_register(s);
    EXPECT_EQ(s.error, c.error) << c.body;
    EXPECT_EQ(s.code, std::nullopt);
    EXPECT_EQ(s.cancel, std::nullopt);
  }
  service.answer(200, R"({"code":"1234567","cancel":"c3"})");
  support_server_register(s);
  EXPECT_EQ(s.code, "123 456 7");
  support_server_cancel(s);
  support_server_cancel(s);  // the token is gone: nothing more is sent
  EXPECT_EQ(s.cancel, std::nullopt);

  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 7u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(calls[i]["method"], "POST");
    EXPECT_EQ(calls[i]["path"], "/api/support");
    EXPECT_EQ(calls[i]["body"], R"({"url":"https://svc.example/app/#r=K&l=T"})");
  }
  EXPECT_EQ(calls[6]["method"], "DELETE");
  EXPECT_EQ(calls[6]["cancel"], "c3");
  EXPECT_EQ(calls[6]["body"], "");

  // Nobody listening: the session goes on without a code.
  s.base = "http://127.0.0.1:9";
  support_server_register(s);
  ASSERT_TRUE(s.error);
  EXPECT_TRUE(s.error->starts_with("reach the support server: ")) << *s.error;
}

}  // namespace
}  // namespace quelt::support
