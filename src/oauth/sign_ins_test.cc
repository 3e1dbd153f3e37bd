// Two hosts in one process: a sign-in waiting on one host is unknown to the
// other's routes, and its consent question is on the first host's board only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <regex>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "computer/questions.h"
#include "oauth/pending.h"
#include "oauth/routes.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::oauth {
namespace {

using Json = nlohmann::json;

struct Host {
  explicit Host(boost::asio::io_context& io) {
    OauthRoutes routes;
    routes.sign_ins = sign_ins;
    auto built = web::Service::build(oauth_router(io, routes));
    EXPECT_TRUE(built) << built.message();
    if (built) service = std::move(*built);
  }

  web::Response ask(std::string method, std::string target, std::string body = {},
                    std::vector<web::Header> headers = {}) {
    web::Request request;
    request.method = std::move(method);
    request.target = target;
    request.path = target.substr(0, target.find('?'));
    if (auto q = target.find('?'); q != std::string::npos) request.query = target.substr(q + 1);
    request.remote = "127.0.0.1";
    request.headers = std::move(headers);
    request.headers.push_back({"Host", "127.0.0.1:8443"});
    request.body = std::move(body);
    std::promise<web::Response> answered;
    service->handle(std::move(request), [&answered](web::Response r) { answered.set_value(std::move(r)); });
    return answered.get_future().get();
  }

  std::shared_ptr<computer::QuestionBoard> questions = std::make_shared<computer::QuestionBoard>();
  std::shared_ptr<SignIns> sign_ins = std::make_shared<SignIns>(questions);
  std::shared_ptr<const web::Service> service;
};

std::string first_match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

TEST(OauthSignIns, TwoHostsDoNotSeeEachOthersPendingSignIns) {
  testing::TempDir dir;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", dir.path().string());
  const quelt::testing::ScopedTestMode test_mode;
  boost::asio::io_context io;
  Host one(io), two(io);

  const web::Response reg = one.ask(
      "POST", "/oauth/register",
      R"({"redirect_uris":["http://127.0.0.1:7777/cb"],"token_endpoint_auth_method":"none","client_name":"Helper"})",
      {{"Content-Type", "application/json"}});
  ASSERT_EQ(reg.status, 201) << reg.body;
  const std::string client_id = Json::parse(reg.body)["client_id"];
  const web::Response page = one.ask("GET",
                                     "/oauth/authorize?response_type=code&code_challenge=x"
                                     "&code_challenge_method=S256&state=st&client_id=" +
                                         client_id);
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string id = first_match(page.body, "wait\\?id=([A-Za-z0-9_-]+)");
  const std::string cookie = first_match(std::string(page.header("set-cookie").value_or("")), "^(quelt_consent_[^;]+)");
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(cookie.empty());

  auto state = [&](Host& host) {
    const web::Response r = host.ask("GET", "/oauth/authorize/wait?id=" + id, {}, {{"Cookie", cookie}});
    EXPECT_EQ(r.status, 200);
    return Json::parse(r.body)["state"].get<std::string>();
  };
  EXPECT_EQ(state(one), "waiting");
  EXPECT_EQ(state(two), "expired");

  // The consent question reaches the first host's board alone.
  std::vector<messages::server::AgentAsk> asked;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (asked.empty() && std::chrono::steady_clock::now() < deadline) {
    asked = computer::agent_questions_list(*one.questions);
    if (asked.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, "consent");
  EXPECT_NE(asked[0].text.find("[" + id + "]"), std::string::npos) << asked[0].text;
  EXPECT_TRUE(computer::agent_questions_list(*two.questions).empty());

  // A no on the other host's board changes nothing here; on this one it denies.
  computer::agent_answer(*two.questions, asked[0].id, computer::AgentAnswer{std::nullopt, false}, false);
  EXPECT_EQ(state(one), "waiting");
  computer::agent_answer(*one.questions, asked[0].id, computer::AgentAnswer{std::nullopt, false}, false);
  std::string now = state(one);
  while (now == "waiting" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = state(one);
  }
  EXPECT_EQ(now, "done");
}

// What one host counts of what anyone may make it do, the other never sees:
// the registrations that fill one host's minute leave the other's open.
TEST(OauthSignIns, TwoHostsCountRegistrationsApart) {
  testing::TempDir dir;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", dir.path().string());
  const quelt::testing::ScopedTestMode test_mode;
  boost::asio::io_context io;
  Host one(io), two(io);
  auto registration = [](Host& host) {
    return host
        .ask("POST", "/oauth/register",
             R"({"redirect_uris":["http://127.0.0.1:7777/cb"],"token_endpoint_auth_method":"none",)"
             R"("client_name":"Helper"})",
             {{"Content-Type", "application/json"}})
        .status;
  };
  // 20 a calendar minute; a minute that turns meanwhile starts the count again.
  int refused_after = 0;
  for (int i = 0; i < 45 && refused_after == 0; ++i) {
    const int status = registration(one);
    ASSERT_TRUE(status == 201 || status == 429) << status;
    if (status == 429) refused_after = i;
  }
  ASSERT_GE(refused_after, 20);
  EXPECT_EQ(registration(two), 201);
}

}  // namespace
}  // namespace quelt::oauth
