#include "session/push_act.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <vector>

#include "base/base64.h"
#include "push/store.h"
#include "testing/config_env.h"
#include "testing/log_capture.h"

namespace quelt::session {
namespace {

struct Answer {
  web::Response response;
  std::chrono::milliseconds took{0};
};

Answer post(const web::Handler& handler, boost::asio::io_context& io, std::string body) {
  web::Request req;
  req.method = "POST";
  req.path = "/push/act";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  std::optional<web::Response> got;
  const auto start = std::chrono::steady_clock::now();
  handler(req, [&](web::Response r) { got = std::move(r); });
  io.restart();
  while (!got && io.run_one_for(std::chrono::seconds(2))) {
  }
  EXPECT_TRUE(got);
  return {got.value_or(web::Response{}),
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(PushAct, OnlyAnOwnersKeyIsHeard) {
  testing::ConfigEnv env;
  testing::LogCapture log;
  const std::string p256dh = base64::encode_url(std::string(1, '\x04') + std::string(64, 'p'));
  const std::string auth = base64::encode_url(std::string(16, 'a'));
  auto owner =
      push::push_subscribe({"https://fcm.googleapis.com/o", p256dh, auth, "", {}}, "Phone", true, std::nullopt);
  auto guest =
      push::push_subscribe({"https://fcm.googleapis.com/g", p256dh, auth, "", {}}, "Guest", false, std::nullopt);
  ASSERT_TRUE(owner && guest);

  std::vector<std::pair<uint64_t, bool>> connects, agents;
  bool pending = true;
  PushActions actions{[&](uint64_t id, bool yes) {
                        connects.push_back({id, yes});
                        const bool was = pending;
                        pending = false;
                        return was;
                      },
                      [&](uint64_t id, bool yes) {
                        agents.push_back({id, yes});
                      },
                      nullptr};
  boost::asio::io_context io;
  const auto handler = push_act_handler(io.get_executor(), actions);
  auto act = [](const std::string& key, std::string_view what, bool yes) {
    return R"({"key":")" + key + R"(","what":")" + std::string(what) + R"(","id":7,"yes":)" + (yes ? "true" : "false") +
           "}";
  };

  auto a = post(handler, io, act(*owner, "connect", true));
  EXPECT_EQ(a.response.status, 200);
  EXPECT_EQ(a.response.body, R"({"ok":true})");
  a = post(handler, io, act(*owner, "connect", false));
  EXPECT_EQ(a.response.body, R"({"ok":false})");  // no longer pending
  EXPECT_EQ(connects, (std::vector<std::pair<uint64_t, bool>>{{7, true}, {7, false}}));
  a = post(handler, io, act(*owner, "agent", false));
  EXPECT_EQ(a.response.body, R"({"ok":true})");
  EXPECT_EQ(agents, (std::vector<std::pair<uint64_t, bool>>{{7, false}}));
  a = post(handler, io, act(*owner, "other", true));
  EXPECT_EQ(a.response.body, R"({"ok":false})");
  EXPECT_NE(log.text().find("info push: Phone answered connect yes from a notification"), std::string::npos)
      << log.text();

  for (const std::string& key : {*guest, std::string("nobody"), std::string()}) {
    a = post(handler, io, act(key, "connect", true));
    EXPECT_EQ(a.response.status, 403) << key;
    EXPECT_EQ(a.response.body, R"({"error":"unknown device"})");
    EXPECT_GE(a.took, std::chrono::milliseconds(300));
  }
  EXPECT_EQ(connects.size(), 2u);

  // A body that isn't an Act gets the reader's refusal, at once.
  for (const std::string& body : {std::string(R"({"key":"k","what":"connect","id":7})"),
                                  std::string(R"({"key":"k","what":"connect","id":"7","yes":true})"),
                                  std::string(R"({"key":"k","key":"k","what":"connect","id":7,"yes":true})")}) {
    a = post(handler, io, body);
    EXPECT_EQ(a.response.status, 422) << body;
    EXPECT_LT(a.took, std::chrono::milliseconds(300));
  }
}

}  // namespace
}  // namespace quelt::session
