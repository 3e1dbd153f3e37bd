#include <gtest/gtest.h>
#include <sys/stat.h>

#include "access/links.h"
#include "access/records.h"
#include "access/store.h"
#include "state/remote_switch.h"
#include "support/session.h"
#include "support/test_service.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"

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

// The in-host way over a configuration folder of the test's own: the host
// itself isn't needed to make, renew and withdraw links.
class SupportInHost : public ::testing::Test {
 protected:
  SupportInHost() : base_("QUELT_BASE", service_.base()) {}
  static size_t owned_links() {
    size_t n = 0;
    for (const auto& l : access_read_store(access_store_path()).links) n += l.owner.has_value();
    return n;
  }
  static std::string token_of(const std::string& url) { return url.substr(url.find("&l=") + 3); }

  testing::ConfigEnv env_;
  testing::SupportService service_;
  testing::ScopedEnv base_;
};

TEST_F(SupportInHost, OverlappingSessionsTurnRemoteAccessBackOffAtTheLastEnd) {
  ASSERT_FALSE(remote_setting_enabled());
  auto first = support_start();
  ASSERT_TRUE(first) << first.message();
  EXPECT_EQ(first->code, "123 456");
  EXPECT_TRUE(remote_setting_enabled());
  EXPECT_TRUE(std::filesystem::exists(support_marker_path()));
  const auto scope = access_find_link(access_store_path(), token_of(first->url));
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->support && scope->ask && scope->files && scope->clipboard && !scope->view_only);

  auto second = support_start();
  ASSERT_TRUE(second) << second.message();
  support_session_end(*first);
  EXPECT_TRUE(remote_setting_enabled());  // the second session's link is still owned
  EXPECT_EQ(access_find_link(access_store_path(), token_of(first->url)), std::nullopt);
  support_session_end(*second);
  support_session_end(*second);  // once only
  EXPECT_FALSE(remote_setting_enabled());
  EXPECT_FALSE(std::filesystem::exists(support_marker_path()));
  EXPECT_EQ(owned_links(), 0u);
  size_t deletes = 0;
  for (const auto& c : service_.calls()) deletes += c["method"] == "DELETE";
  EXPECT_EQ(deletes, 2u);
}

TEST_F(SupportInHost, RemoteAccessTheOwnerChoseStaysAsChosen) {
  ASSERT_TRUE(remote_set_enabled(true));
  {
    auto s = support_start();
    ASSERT_TRUE(s);
    EXPECT_FALSE(std::filesystem::exists(support_marker_path()));
  }  // dropping it ends it
  EXPECT_TRUE(remote_setting_enabled());
  EXPECT_EQ(owned_links(), 0u);

  ASSERT_TRUE(remote_set_enabled(false));
  auto s = support_start();
  ASSERT_TRUE(s);
  EXPECT_TRUE(remote_setting_enabled());
  support_clear_remote_marker();  // the owner switched it by hand meanwhile
  support_session_end(*s);
  EXPECT_TRUE(remote_setting_enabled());
}

TEST_F(SupportInHost, RenewalsRetireOldLinksAndTheEndRemovesAll) {
  auto s = support_start();
  ASSERT_TRUE(s);
  std::vector<std::string> tokens = {token_of(s->url)};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(support_renew_code(*s));
    tokens.push_back(token_of(s->url));
  }
  EXPECT_EQ(s->links, tokens);
  EXPECT_EQ(access_find_link(access_store_path(), tokens[0]), std::nullopt);
  EXPECT_EQ(access_find_link(access_store_path(), tokens[1]), std::nullopt);
  EXPECT_TRUE(access_find_link(access_store_path(), tokens[2]));
  EXPECT_EQ(owned_links(), 3u);
  support_session_end(*s);
  EXPECT_EQ(owned_links(), 0u);
  auto again = support_renew_code(*s);
  EXPECT_EQ(again.ok() ? "" : again.message(), "this session has ended");
}

TEST_F(SupportInHost, APolicyRefusesBothWays) {
  env_.machine_policy(R"({"QuickSupport": 0})");
  auto in_host = support_start();
  ASSERT_FALSE(in_host);
  testing::TempDir dir;
  auto child = support_start_child_host(dir.path(), true);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.message(), in_host.message());
  EXPECT_EQ(owned_links(), 0u);
  EXPECT_FALSE(remote_setting_enabled());
}

}  // namespace
}  // namespace quelt::support
