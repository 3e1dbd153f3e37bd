// The admission every admin endpoint runs, in order, through the route
// table as the web server runs it: the caller's address, the JSON body, the
// owner; and the methods each path takes.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <thread>

#include "admin/router.h"
#include "admin/signin.h"
#include "messages/query.h"
#include "session/host_viewers.h"
#include "state/signin_failures.h"
#include "tailscale/identity.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace quelt::admin {
namespace {

constexpr const char* kToken = "owner-token-0123456789";

class Admission : public ::testing::Test {
 protected:
  Admission() {
    std::filesystem::create_directories(dir_.path());
    std::ofstream(dir_.path() / "token") << kToken << "\n";
    signin_failures_clear_for_testing();
    files_ = AdminFiles{dir_.path() / "access.json", dir_.path() / "groups.json", dir_.path() / "peers.json"};
    service_ = service_of(tailscale::IdentityContext{owner_token_reader(dir_.path() / "token"), nullptr});
  }
  std::shared_ptr<const web::Service> service_of(tailscale::IdentityContext identity) {
    auto built =
        web::Service::build(admin_router(io_, std::move(identity), std::make_shared<session::HostViewers>(), files_));
    EXPECT_TRUE(built.ok());
    return built.ok() ? *built : nullptr;
  }

  web::Response call(const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& type = "application/json", bool owner = false,
                     std::string remote = "10.1.2.3") {
    web::Request r;
    r.method = method;
    r.target = path;
    r.path = path;
    r.remote = std::move(remote);
    r.headers.push_back({"Host", "localhost"});
    if (!type.empty()) r.headers.push_back({"Content-Type", type});
    if (owner) r.headers.push_back({"Authorization", std::string("Bearer ") + kToken});
    r.body = body;
    return answer(std::move(r));
  }

  // The route table's answer, running the host's loop until it comes.
  web::Response answer(web::Request r) {
    const std::string asked = r.method + " " + r.path;
    std::optional<web::Response> got;
    service_->handle(std::move(r), [&](web::Response a) { got = std::move(a); });
    for (int i = 0; i < 500 && !got; ++i) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(got) << asked;
    return got.value_or(web::Response{});
  }

  testing::TempDir dir_;
  boost::asio::io_context io_;
  AdminFiles files_;
  std::shared_ptr<const web::Service> service_;
};

struct BodyRoute {
  const char* method;
  const char* path;
  const char* good;     // well formed
  const char* missing;  // a required member missing, or of the wrong type
};
const BodyRoute kBodyRoutes[] = {
    {"PUT", "/admin/api/groups", R"({"groups":[{"name":"A"}]})", R"({"groups":[{"machines":[]}]})"},
    {"PUT", "/admin/api/settings", R"({"key":"ask-guests","value":"on"})", R"({"key":"ask-guests"})"},
    {"POST", "/admin/api/link", R"({"duration":"1h"})", R"({"anywhere":"yes"})"},
    {"POST", "/admin/api/revoke", R"({"id":null})", R"({"id":5})"},
    {"POST", "/admin/api/disconnect", R"({"id":3})", R"({"id":-1})"},
    {"POST", "/admin/api/decide", R"({"id":1,"allow":true})", R"({"id":1})"},
    {"POST", "/admin/api/wake", R"({"target":"aa:bb:cc:dd:ee:ff"})", R"({"target":1})"},
};

TEST_F(Admission, BodyRefusalsComeBeforeTheOwner) {
  for (const auto& r : kBodyRoutes) {
    SCOPED_TRACE(r.path);
    for (bool owner : {false, true}) {
      auto plain = call(r.method, r.path, r.good, "text/plain", owner);
      EXPECT_EQ(plain.status, 415);
      EXPECT_EQ(plain.body, "Expected request with `Content-Type: application/json`");
      EXPECT_EQ(call(r.method, r.path, r.good, "", owner).status, 415);
    }
    auto syntax = call(r.method, r.path, std::string(r.good) + r.good);
    EXPECT_EQ(syntax.status, 400);
    EXPECT_TRUE(syntax.body.starts_with("Failed to parse the request body as JSON")) << syntax.body;
    EXPECT_EQ(call(r.method, r.path, "").status, 400);
    auto shape = call(r.method, r.path, r.missing);
    EXPECT_EQ(shape.status, 422) << shape.body;
    EXPECT_TRUE(shape.body.starts_with("Failed to deserialize the JSON body into the target type")) << shape.body;
    // A stranger's well-formed body is refused without effect.
    auto stranger = call(r.method, r.path, r.good, "application/json; charset=utf-8");
    EXPECT_EQ(stranger.status, 403);
    EXPECT_EQ(stranger.body, R"({"error":"owner only"})");
    EXPECT_EQ(stranger.header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(call(r.method, r.path, r.good, "application/merge-patch+json").status, 403);
    auto nobody = call(r.method, r.path, r.good, "application/json", true, "");
    EXPECT_EQ(nobody.status, 500);
    EXPECT_TRUE(nobody.body.starts_with("Missing request extension")) << nobody.body;
  }
  EXPECT_FALSE(std::filesystem::exists(files_.groups));
}

TEST_F(Admission, RepeatedMembersAndDepth) {
  auto twice = call("POST", "/admin/api/wake", R"({"target":"a","target":"b"})");
  EXPECT_EQ(twice.status, 422);
  EXPECT_NE(twice.body.find("duplicate field `target`"), std::string::npos) << twice.body;
  // An unknown member is ignored however deep, within the reader's limit
  // (127 levels in all, the 128th refused).
  auto nest = [](int levels) {
    return R"({"target":"a","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(call("POST", "/admin/api/wake", nest(127)).status, 403);
  auto deep = call("POST", "/admin/api/wake", nest(128));
  EXPECT_EQ(deep.status, 400);
  EXPECT_TRUE(deep.body.starts_with("Failed to parse the request body as JSON")) << deep.body;
}

TEST_F(Admission, BodyLimitIsTwoMebibytes) {
  const std::string head = R"({"target":"aa:bb:cc:dd:ee:ff","pad":")";
  auto sized = [&](size_t total) { return head + std::string(total - head.size() - 2, 'x') + "\"}"; };
  auto over = call("POST", "/admin/api/wake", sized(2'097'153));
  EXPECT_EQ(over.status, 413);
  EXPECT_TRUE(over.body.starts_with("Failed to buffer the request body")) << over.body;
  EXPECT_EQ(call("POST", "/admin/api/wake", sized(2'097'152)).status, 403);
}

TEST_F(Admission, MethodsOfEachPath) {
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"POST", "/admin/api/groups", 405},
      {"GET", "/admin/api/settings", 405},
      {"PUT", "/admin/api/link", 405},
      {"GET", "/admin/api/wake", 405},
      {"DELETE", "/admin/api/state", 405},
      {"POST", "/admin/auth", 405},
      {"GET", "/admin/api/state", 403},
      {"GET", "/admin/api/machines", 403},
      {"GET", "/admin/api/groups", 403},
      {"GET", "/admin/api/nothing", 404},
      {"GET", "/admin/", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.path, "", "").status, c.status) << c.method << c.path;
  auto home = call("GET", "/admin", "", "");
  EXPECT_EQ(home.status, 303);
  EXPECT_EQ(home.header("Location").value_or(""), "/admin/");
  EXPECT_FALSE(home.header("Set-Cookie"));
  EXPECT_TRUE(home.body.empty());
}

TEST_F(Admission, OwnerByBearerReachesTheWork) {
  auto put = call("PUT", "/admin/api/groups", R"({"groups":[{"name":" Lab ","machines":["A.example."]}],"x":1})",
                  "application/json", true);
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.body, R"({"groups":[{"name":"Lab","machines":["a.example"]}]})");
  // A GET ignores a body.
  auto get = call("GET", "/admin/api/groups", "not json", "text/plain", true);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, put.body);
  auto wrong = call("GET", "/admin/api/groups", "", "", false);
  EXPECT_EQ(wrong.status, 403);
}

TEST_F(Admission, SignInWithoutATokenIsUnavailableAndMakesNone) {
  std::filesystem::remove(dir_.path() / "token");
  auto none = call("GET", "/admin/auth", "", "");
  EXPECT_EQ(none.status, 400);  // no token parameter: the query's refusal, before anything else
  web::Request r;
  r.method = "GET";
  r.target = "/admin/auth?token=x";
  r.path = "/admin/auth";
  r.query = "token=x";
  r.remote = "127.0.0.1";
  r.headers.push_back({"Host", "localhost"});
  // The host's reader of the missing file, and a host without a reader.
  for (const auto& service : {service_, service_of(tailscale::IdentityContext{})}) {
    std::optional<web::Response> got;
    service->handle(r, [&](web::Response a) { got = std::move(a); });
    ASSERT_TRUE(got);  // at once, without the wrong token's wait
    EXPECT_EQ(got->status, 503);
    EXPECT_TRUE(got->body.empty());
    EXPECT_EQ(got->header("Referrer-Policy").value_or(""), "no-referrer");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "token"));
}

// Wrong owner tokens count for this route alone: past ten from an address
// they are answered "too many attempts", while the right token still gets
// in there and the viewers' sign-in counts apart; the minute's tokens come
// to the log as one line. What another site's page made a browser send
// counts for nothing.
TEST_F(Admission, PastTenWrongTokensAreThrottledAndTheRightOneStillGetsIn) {
  quelt::testing::LogCapture log;
  const std::string addr = "192.0.2.44";
  auto auth = [&](const std::string& token, const std::string& from, std::vector<web::Header> fetch = {}) {
    web::Request r;
    r.method = "GET";
    r.target = "/admin/auth?token=" + token;
    r.path = "/admin/auth";
    r.query = "token=" + token;
    r.remote = from;
    r.headers.push_back({"Host", "localhost"});
    for (auto& h : fetch) r.headers.push_back(std::move(h));
    return answer(std::move(r));
  };
  for (int i = 0; i < 12; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto r = auth("wrong-" + std::to_string(i), i % 2 ? "::ffff:" + addr : addr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, i < 10 ? kWrongTokenWait : kThrottledWait) << i;
    EXPECT_EQ(r.status, i < 10 ? 403 : 429) << i;
    EXPECT_EQ(r.body, i < 10 ? "wrong token" : "too many attempts") << i;
    EXPECT_FALSE(r.header("Set-Cookie")) << i;
  }
  EXPECT_FALSE(signin_failures_throttled(addr));  // the viewers' sign-in counts apart
  auto right = auth(kToken, addr);
  EXPECT_EQ(right.status, 303);
  EXPECT_TRUE(right.header("Set-Cookie"));

  // Another site's page: refused at once, whatever it sent, and never counted.
  const std::vector<std::vector<web::Header>> other_site = {
      {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}},
      {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "document"}},
      {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Dest", "iframe"}}};
  for (const auto& fetch : other_site) {
    for (int i = 0; i < 12; ++i) {
      auto r = auth(i ? "wrong" : kToken, "192.0.2.46", fetch);
      EXPECT_EQ(r.status, 403) << fetch[0].value << " " << fetch[1].value;
      EXPECT_EQ(r.body, messages::query::kOtherSiteSignin);
      EXPECT_FALSE(r.header("Set-Cookie"));
    }
  }
  EXPECT_EQ(auth("wrong", "192.0.2.46").status, 403);

  EXPECT_EQ(log.text().find("wrong tokens"), std::string::npos);  // not before the minute is over
  signin_failures_advance_for_testing(std::chrono::seconds(61));
  wrong_token_log_flush();
  for (int i = 0; i < 1000 && log.text().find("wrong tokens") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(log.text().find("warning 13 wrong tokens from 2 addresses in the last minute (most from 192.0.2.44: 12)"),
            std::string::npos)
      << log.text();
}

// The owner's token as a bearer is counted like any other secret, on a
// counter of its own: past ten wrong bearers from an address they are
// answered "too many attempts", the right one still gets in, and neither
// the sign-in route nor the viewers count them.
TEST_F(Admission, WrongBearersAreThrottledApartAndTheRightOneStillGetsIn) {
  quelt::testing::LogCapture log;
  const std::string addr = "192.0.2.50";
  auto state = [&](const std::string& bearer, const std::string& from) {
    web::Request r;
    r.method = "GET";
    r.target = r.path = "/admin/api/state";
    r.remote = from;
    r.headers.push_back({"Host", "localhost"});
    r.headers.push_back({"Authorization", "Bearer " + bearer});
    return answer(std::move(r));
  };
  EXPECT_EQ(state(kToken, addr).status, 200);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(state("wrong-" + std::to_string(i), addr).status, i < 10 ? 403 : 429) << i;
  EXPECT_EQ(state("wrong", addr).body, R"({"error":"too many attempts"})");
  EXPECT_EQ(state(kToken, addr).status, 200);
  EXPECT_FALSE(signin_failures_throttled(addr));
  EXPECT_FALSE(signin_failures_throttled(addr, {}, "admin"));

  signin_failures_advance_for_testing(std::chrono::seconds(61));
  wrong_token_log_flush();
  for (int i = 0; i < 1000 && log.text().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.text(), "warning 12 wrong tokens from 192.0.2.50 in the last minute\n");
}

TEST(SignInCookie, SecureOnlyOverTls) {
  EXPECT_EQ(admin_cookie_text("abc", false), "quelt_fwd=abc; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=2592000");
  EXPECT_EQ(admin_cookie_text("abc", true),
            "quelt_fwd=abc; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=2592000; Secure");
}

}  // namespace
}  // namespace quelt::admin
