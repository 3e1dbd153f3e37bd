// A forwarded app in headless Chromium, its page as an attacker's would be:
// the owner signs in to /admin/ and opens the app through /fwd, whose page
// then calls the admin API, sets the host's cookie names from script and
// has the app set them too. None of it reaches or changes the host, and the
// app still serves its page, a WebSocket and a POST on its own origin.
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <mutex>
#include <thread>

#include "../host/run_program.h"
#include "platform/process.h"
#include "settings/forward_address.h"
#include "testing/chromium.h"
#include "testing/devtools.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

struct Http {
  int status = 0;
  std::string head, body;
};

Http curl(std::vector<std::string> args) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS", "-i", "--noproxy", "*", "--max-time", "20"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto r = process_run(c);
  if (!r) return {-1, "", r.message()};
  const size_t split = r->out.find("\r\n\r\n");
  Http h{0, r->out.substr(0, split), split == std::string::npos ? "" : r->out.substr(split + 4)};
  h.status = h.head.size() > 12 ? std::atoi(h.head.c_str() + 9) : -1;
  return h;
}

bool port_free(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// The local app: its page (setting a cookie under the host's name and one
// with a Domain), a POST echo and a WebSocket echo; every request head kept.
class App {
 public:
  App() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      acceptor_ = std::make_unique<tcp::acceptor>(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0));
      port_ = acceptor_->local_endpoint().port();
      if (port_free(forward_listen_port(port_))) break;
    }
    accept_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_->accept(s, ec);
        if (ec) return;
        std::lock_guard lock(mu_);
        fds_.push_back(s.native_handle());
        conns_.emplace_back([this, s = std::move(s)]() mutable { serve(std::move(s)); });
      }
    });
  }
  ~App() {
    ::shutdown(acceptor_->native_handle(), SHUT_RDWR);
    accept_.join();
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : conns_) t.join();
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void serve(tcp::socket s) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      boost::system::error_code ec;
      http::read(s, buffer, req, ec);
      if (ec) return;
      {
        std::ostringstream head;
        head << req.base();
        std::lock_guard lock(mu_);
        heads_.push_back(head.str());
      }
      if (websocket::is_upgrade(req)) {
        websocket::stream<tcp::socket> ws(std::move(s));
        ws.accept(req, ec);
        for (;;) {
          beast::flat_buffer message;
          if (ec) return;
          ws.read(message, ec);
          if (ec) return;
          ws.text(ws.got_text());
          ws.write(message.data(), ec);
        }
      }
      http::response<http::string_body> res{http::status::ok, req.version()};
      const std::string target(req.target());
      if (target == "/") {
        res.set(http::field::content_type, "text/html");
        res.insert(http::field::set_cookie, "quelt_fwd=fromapp; Path=/admin");
        res.insert(http::field::set_cookie, "appc=1; Domain=127.0.0.1; Path=/");
        res.body() = "<!doctype html><title>forwarded app</title><p>the app's page</p>";
      } else if (target == "/echo" && req.method() == http::verb::post) {
        res.set(http::field::content_type, "text/plain");
        res.body() = "echo " + req.body();
      } else {
        res.result(http::status::not_found);
        res.body() = "the app has no " + target;
      }
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(s, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  net::io_context io_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  uint16_t port_ = 0;
  std::thread accept_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> conns_;
  std::vector<std::string> heads_;
};

class ForwardedApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    fs::create_directories(dir_.path() / "config");
    std::ofstream(dir_.path() / "config" / "settings.json") << "{\"forward_ports\": [" << app_.port() << "]}";
    host_ = std::make_unique<testing::Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(port_), "--wt-port",
                                 std::to_string(testing::free_port(SOCK_DGRAM)), "--https-port", "0", "--log-dir",
                                 (dir_.path() / "logs").string()},
        std::vector<std::string>{"QUELT_CONFIG_DIR=" + (dir_.path() / "config").string(), "QUELT_NO_MENUBAR=1"});
    ASSERT_TRUE(eventually(
        [&] { return log().find("forwarded port " + std::to_string(app_.port()) + " over ") != std::string::npos; },
        60s))
        << log();
    ASSERT_TRUE(eventually([&] { return curl({host() + "/config.json"}).status == 200; }, 60s));
    std::ifstream in(dir_.path() / "config" / "token");
    std::getline(in, token_);
    ASSERT_FALSE(token_.empty());
  }

  std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string app_origin() const { return "http://127.0.0.1:" + std::to_string(forward_listen_port(app_.port())); }
  std::string log() const {
    std::ifstream in(dir_.path() / "logs" / "host.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void open_browser() {
    fs::create_directories(dir_.path() / "browser");
    chromium_ = std::make_unique<testing::Chromium>(dir_.path() / "browser", "about:blank",
                                                    std::vector<std::string>{"--remote-debugging-port=0"});
    ASSERT_TRUE(chromium_->started());
    auto page = testing::devtools_open_page(chromium_->profile_dir(), "about:blank");
    ASSERT_TRUE(page) << page.message() << chromium_->log_tail();
    devtools_ = std::move(page->devtools);
    session_ = page->session;
  }
  void go(const std::string& url, const std::string& landing_origin) {
    ASSERT_TRUE(devtools_->call("Page.navigate", {{"url", url}}, session_));
    ASSERT_TRUE(eventually([&] {
      return eval("location.origin") == landing_origin && eval("document.readyState") == "complete";
    })) << eval("location.href");
  }
  json eval(const std::string& expression) {
    auto r = devtools_->evaluate(session_, expression);
    return r ? *r : json("error: " + r.message());
  }
  json cookies() {
    auto r = devtools_->call("Storage.getCookies");
    return r ? (*r)["cookies"] : json::array();
  }

  App app_;
  testing::TempDir dir_;
  uint16_t port_ = testing::free_port(SOCK_STREAM);
  std::string token_;
  std::unique_ptr<testing::Child> host_;
  std::unique_ptr<testing::Chromium> chromium_;
  std::unique_ptr<testing::DevTools> devtools_;
  std::string session_;
};

TEST_F(ForwardedApp, ItsPageCannotUseTheHostAndTheAppStillWorks) {
  ASSERT_NO_FATAL_FAILURE(open_browser());
  // The admin sign-in lands on /admin/, a page this test host doesn't have:
  // a page of its own origin serves to call the API from.
  ASSERT_TRUE(devtools_->call("Page.navigate", {{"url", host() + "/admin/auth?token=" + token_}}, session_));
  ASSERT_TRUE(eventually([&] { return eval("location.href") != "about:blank"; }));
  ASSERT_NO_FATAL_FAILURE(go(host() + "/config.json", host()));
  const std::string state = "fetch('/admin/api/state').then(r => r.status)";
  ASSERT_EQ(eval(state), 200);  // the owner is signed in to the admin API

  // Through the host's way in to the app's own origin.
  ASSERT_NO_FATAL_FAILURE(
      go(host() + "/fwd/auth?t=" + token_ + "&to=%2Ffwd%2F" + std::to_string(app_.port()) + "%2F", app_origin()));
  EXPECT_EQ(eval("document.title"), "forwarded app");
  EXPECT_EQ(eval("location.pathname"), "/");

  // The page's attacks on the host: each is refused or has no effect.
  const std::string admin = host() + "/admin/api/";
  EXPECT_EQ(eval("fetch('" + admin +
                 "link', {method: 'POST', credentials: 'include', headers: {'content-type': 'application/json'}, "
                 "body: '{}'}).then(r => r.text(), e => 'blocked')"),
            "blocked");
  EXPECT_EQ(eval("fetch('" + admin +
                 "link', {method: 'POST', mode: 'no-cors', credentials: 'include', body: '{}'})"
                 ".then(r => r.type, e => 'blocked')"),
            "opaque");
  EXPECT_EQ(eval("fetch('" + admin + "state', {credentials: 'include'}).then(r => r.text(), e => 'blocked')"),
            "blocked");
  // Its own origin's /admin is the app's.
  EXPECT_EQ(eval("fetch('/admin/api/state').then(r => r.text())"), "the app has no /admin/api/state");
  eval(
      "document.cookie = 'quelt_fwd=evil; path=/admin'; document.cookie = 'quelt_fwd=evil2; path=/admin/api';"
      "document.cookie = 'quelt_fwd=evil3; path=/fwd'; 1");
  // The host's server refused what reached it, by the page's origin.
  const std::string refusal = "Quelt doesn't take requests from the pages of a forwarded app (" + app_origin() + ")";
  EXPECT_TRUE(eventually([&] { return log().find("refused POST /admin/api/link: " + refusal) != std::string::npos; }))
      << log();
  EXPECT_NE(log().find("refused GET /admin/api/state: " + refusal), std::string::npos) << log();

  // The app still serves its page, a POST and a WebSocket.
  EXPECT_EQ(eval("fetch('/echo', {method: 'POST', body: 'posted'}).then(r => r.text())"), "echo posted");
  EXPECT_EQ(eval("new Promise(done => { const ws = new WebSocket('ws://' + location.host + '/ws');"
                 "ws.onopen = () => ws.send('ping'); ws.onmessage = e => done(e.data);"
                 "ws.onerror = () => done('ws error'); })"),
            "ping");

  // The app's cookie under the host's name never reached the browser; its own did.
  bool app_cookie = false;
  for (const auto& c : cookies()) {
    EXPECT_NE(c.value("value", ""), "fromapp") << c.dump();
    if (c.value("name", "") == "appc") app_cookie = true;
  }
  EXPECT_TRUE(app_cookie) << cookies().dump();
  // Nothing of the host's sign-ins reached the app.
  const auto heads = app_.heads();
  ASSERT_FALSE(heads.empty());
  for (const auto& head : heads) {
    EXPECT_EQ(head.find("quelt_"), std::string::npos) << head;
    EXPECT_EQ(head.find(token_), std::string::npos) << head;
    EXPECT_EQ(head.find("uthorization"), std::string::npos) << head;
  }

  // Back on the host's own pages the owner is still signed in, and the
  // same request the app's page made works from there.
  ASSERT_NO_FATAL_FAILURE(go(host() + "/config.json", host()));
  EXPECT_EQ(eval(state), 200);
  EXPECT_EQ(eval("fetch('/admin/api/link', {method: 'POST', headers: {'content-type': 'application/json'}, "
                 "body: '{}'}).then(r => r.status)"),
            200);
}

// Another site's page makes the browser send wrong tokens to both sign-ins:
// none of them counts, and the owner's right token still lets him in.
TEST_F(ForwardedApp, AnotherSitesPageCannotLockTheOwnerOut) {
  ASSERT_NO_FATAL_FAILURE(open_browser());
  // Another site: the same machine under another name.
  const std::string elsewhere = "http://localhost:" + std::to_string(app_.port());
  ASSERT_NO_FATAL_FAILURE(go(elsewhere + "/", elsewhere));
  const std::string images =
      "Promise.all(['" + host() + "/admin/auth?token=wrong', '" + host() +
      "/fwd/auth?t=wrong'].flatMap(base => Array.from({length: 12}, (_, i) => new Promise(done => {"
      " const img = new Image(); img.onload = img.onerror = () => done(i); img.src = base + i; }))))"
      ".then(all => all.length)";
  ASSERT_EQ(eval(images), 24);
  // Those were refused without counting: a program's right token is let in.
  EXPECT_EQ(curl({host() + "/admin/auth?token=" + token_}).status, 303);
  EXPECT_EQ(curl({host() + "/fwd/auth?t=" + token_}).status, 303);
  const Http marked =
      curl({"-H", "Sec-Fetch-Site: cross-site", "-H", "Sec-Fetch-Dest: image", host() + "/admin/auth?token=" + token_});
  EXPECT_EQ(marked.status, 403);
  EXPECT_EQ(marked.body, "another site's page can't sign in here: open this address yourself");
  // And the browser's own navigation signs in (to /admin/, which a test host lacks).
  ASSERT_TRUE(devtools_->call("Page.navigate", {{"url", host() + "/admin/auth?token=" + token_}}, session_));
  ASSERT_TRUE(eventually([&] { return !eval("location.href").get<std::string>().starts_with(elsewhere); }));
  ASSERT_NO_FATAL_FAILURE(go(host() + "/config.json", host()));
  EXPECT_EQ(eval("fetch('/admin/api/state').then(r => r.status)"), 200);
}

// As a program sees it: the app's Set-Cookie under the host's name is gone
// and its Domain attribute dropped; the address of the way in carries a code,
// never the access token.
TEST_F(ForwardedApp, TheWayInAndTheAppsCookiesAsSent) {
  const Http way_in =
      curl({"-H", "Authorization: Bearer " + token_, host() + "/fwd/" + std::to_string(app_.port()) + "/"});
  EXPECT_EQ(way_in.status, 303);
  const auto at = way_in.head.find("\nLocation: ");
  ASSERT_NE(at, std::string::npos) << way_in.head;
  const std::string location = way_in.head.substr(at + 11, way_in.head.find('\r', at) - at - 11);
  EXPECT_TRUE(location.starts_with(app_origin() + "/.quelt-fwd/enter?code=")) << location;
  EXPECT_EQ(location.find(token_), std::string::npos);

  const Http page = curl({"-H", "Authorization: Bearer " + token_, app_origin() + "/"});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.head.find("quelt_fwd=fromapp"), std::string::npos) << page.head;
  EXPECT_NE(page.head.find("\nSet-Cookie: appc=1; Path=/\r"), std::string::npos) << page.head;
  EXPECT_EQ(page.head.find("Domain"), std::string::npos) << page.head;
}

}  // namespace
}  // namespace quelt
