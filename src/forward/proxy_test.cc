// The /fwd routes and the apps' own origins over real HTTP: curl and raw
// sockets (plain and TLS) as the browser, a small app of the test's own on a
// loopback port behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "access/passes.h"
#include "access/store.h"
#include "base/base64.h"
#include "base/runtime.h"
#include "base/unique_fd.h"
#include "forward/app_origin.h"
#include "forward/routes.h"
#include "settings/forward_address.h"
#include "settings/test_env.h"
#include "state/signin_failures.h"
#include "tailscale/identity.h"
#include "testing/free_port.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "web/assembly.h"
#include "web/origin.h"

namespace quelt::forward {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::string_view kToken = "owner-access-token-for-tests";

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> header_of(const std::string& head, const std::string& name) {
  std::istringstream in(head);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (strcasecmp(line.substr(0, colon).c_str(), name.c_str()) != 0) continue;
    size_t v = line.find_first_not_of(' ', colon + 1);
    std::string value = v == std::string::npos ? "" : line.substr(v);
    found = found ? *found + "\n" + value : value;
  }
  return found;
}

// Blocking socket helpers for the app's side.
std::string read_head(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  return head;
}
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}
// A chunked body: pieces through `piece` until the last chunk; false when cut.
bool read_chunked(int fd, const std::function<void(std::string_view)>& piece) {
  auto line = [&] {
    std::string l;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      l += c;
      if (l.ends_with("\r\n")) return l.substr(0, l.size() - 2);
    }
    return std::string("!");
  };
  std::vector<char> buf(64 * 1024);
  for (;;) {
    std::string size_line = line();
    if (size_line == "!") return false;
    size_t size = std::stoul(size_line, nullptr, 16);
    if (size == 0) {
      line();
      return true;
    }
    while (size > 0) {
      ssize_t n = ::recv(fd, buf.data(), std::min(size, buf.size()), 0);
      if (n <= 0) return false;
      piece(std::string_view(buf.data(), static_cast<size_t>(n)));
      size -= static_cast<size_t>(n);
    }
    line();
  }
}

bool port_free(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A port nothing listens on, whose app origin's port is free too.
uint16_t silent_port() {
  for (;;) {
    uint16_t p = testing::free_port();
    if (port_free(forward_listen_port(p))) return p;
  }
}

// The local web app: every connection goes to `serve` on a thread of its own.
class App {
 public:
  explicit App(std::function<void(int fd, const std::string& head)> serve) : serve_(std::move(serve)) {
    // A port whose app origin's port is free as well.
    for (int attempt = 0; attempt < 100; ++attempt) {
      listen_.reset(::socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      testing::sys_ok(::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind");
      testing::sys_ok(::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len), "getsockname");
      port_ = ntohs(addr.sin_port);
      if (port_free(forward_listen_port(port_))) break;
    }
    testing::sys_ok(::listen(listen_.get(), 16), "listen");
    accept_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listen_.get(), nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(mu_);
        conns_.emplace_back([this, fd] {
          UniqueFd owned(fd);
          std::string head = read_head(fd);
          {
            std::lock_guard l(mu_);
            heads_.push_back(head);
          }
          serve_(fd, head);
        });
      }
    });
  }
  ~App() {
    ::shutdown(listen_.get(), SHUT_RDWR);
    accept_.join();
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
  }
  uint16_t port() const { return port_; }
  std::string last_head() {
    std::lock_guard lock(mu_);
    return heads_.empty() ? "" : heads_.back();
  }
  size_t requests() {
    std::lock_guard lock(mu_);
    return heads_.size();
  }

 private:
  std::function<void(int, const std::string&)> serve_;
  UniqueFd listen_;
  uint16_t port_ = 0;
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<std::string> heads_;
};

void answer_ok(int fd, const std::string&) {
  send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok");
}

struct CurlResult {
  int status = 0;
  std::string headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const { return header_of(headers, name); }
};

class ForwardTest : public ::testing::Test {
 protected:
  // A self-signed certificate for localhost and its key, in the test's
  // folder; empty paths when openssl failed.
  std::pair<std::filesystem::path, std::filesystem::path> make_certificate() {
    auto cert = files_ / "server.crt";
    auto key = files_ / "server.key";
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
        "-keyout " +
        shell_quote(key.string()) + " -out " + shell_quote(cert.string()) + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    return {cert, key};
  }
  void SetUp() override {
    web::origin_reset_for_tests();
    // Wrong tokens of earlier tests must not block this one's address.
    signin_failures_clear_for_testing();
    std::ofstream(files_ / "token") << kToken;
    auto runtime = Runtime::build(2);
    ASSERT_TRUE(runtime.ok());
    runtime_ = std::move(*runtime);
  }
  void TearDown() override {
    runtime_.reset();
    origins_.reset();
    web::origin_reset_for_tests();
  }

  void list_ports(const std::vector<uint16_t>& ports) {
    std::string list;
    for (auto p : ports) list += (list.empty() ? "" : ",") + std::to_string(p);
    env_.write_settings("{\"forward_ports\": [" + list + "]}");
  }

  uint16_t start(std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls = {}) {
    auto sockets = web::tcp_listen_all({"127.0.0.1"}, 0);
    EXPECT_EQ(sockets.error, 0) << sockets.message;
    uint16_t port = sockets.sockets.at(0).port();
    origins_ = std::make_shared<AppOrigins>(runtime_->context(),
                                            AppOriginOptions{std::vector<std::string>{"127.0.0.1"}, tls, port,
                                                             owner_token_reader(files_ / "token"), nullptr});
    origins_->start_listed();
    web::WebRouterOptions o;
    o.web_dir = files_ / "web";
    o.features.forward = forward_routes(runtime_->context(), origins_);
    auto service = web::web_router_build(std::move(o));
    EXPECT_TRUE(service) << service.message();
    web::WebListeners l;
    l.main_listeners = std::move(sockets.sockets);
    l.cert_files = std::move(tls);
    auto r = web::web_listeners_start(runtime_->context(), *service, std::move(l));
    EXPECT_TRUE(r) << r.message();
    return port;
  }

  CurlResult curl(const std::vector<std::string>& args) {
    auto hdr = files_ / "headers";
    auto body = files_ / "body";
    std::filesystem::remove(hdr);
    std::filesystem::remove(body);
    std::string cmd = "curl -s --path-as-is --noproxy '*' --max-time 20 -D " + shell_quote(hdr.string()) + " -o " +
                      shell_quote(body.string()) + " -w '%{http_code}'";
    for (const auto& a : args) cmd += " " + shell_quote(a);
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[16] = {};
    size_t n = p ? fread(buf, 1, sizeof buf - 1, p) : 0;
    if (p) ::pclose(p);
    CurlResult r;
    r.status = std::atoi(std::string(buf, n).c_str());
    r.headers = slurp(hdr);
    r.body = slurp(body);
    return r;
  }

  std::string url(uint16_t port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // The app's own origin.
  std::string app_url(uint16_t app_port, const std::string& path) { return url(forward_listen_port(app_port), path); }
  static std::string app_cookie(uint16_t app_port) {
    return "Cookie: " + app_cookie_name(app_port) + "=" + app_cookie_value(kToken, app_port);
  }
  static std::string bearer() { return "Authorization: Bearer " + std::string(kToken); }

  testing::SettingsEnv env_;
  testing::TempDir files_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<AppOrigins> origins_;
};

TEST_F(ForwardTest, TargetsAndRequestHeadersAsTheAppSeesThem) {
  App app(answer_ok);
  list_ports({app.port()});
  start();
  const uint16_t origin_port = forward_listen_port(app.port());
  const std::string origin_host = "127.0.0.1:" + std::to_string(origin_port);
  struct Case {
    std::string path, upstream;
  } cases[] = {
      {"/", "/"}, {"/a/b?x=1", "/a/b?x=1"}, {"/a?", "/a?"}, {"/a%20b", "/a%20b"}, {"/x%2Fy/z", "/x%2Fy/z"},
  };
  for (const auto& c : cases) {
    auto r = curl({app_url(app.port(), c.path), "-H", bearer()});
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, "ok");
    EXPECT_TRUE(app.last_head().starts_with("GET " + c.upstream + " HTTP/1.1\r\n")) << app.last_head();
  }

  auto r = curl({app_url(app.port(), "/h"),
                 "-H",
                 bearer(),
                 "-H",
                 "Cookie: quelt_fwd=zzz; theme=dark",
                 "-H",
                 "Cookie: lang=en; quelt_fwd_1=x",
                 "-H",
                 "Connection: X-Private",
                 "-H",
                 "X-Private: secret",
                 "-H",
                 "Keep-Alive: timeout=5",
                 "-H",
                 "Origin: http://" + origin_host,
                 "-H",
                 "X-Kept: 1",
                 "-H",
                 "X-Forwarded-For: 10.9.8.7",
                 "-H",
                 "X-Forwarded-Host: evil.example",
                 "-H",
                 "X-Forwarded-Proto: https",
                 "-H",
                 "Forwarded: for=10.9.8.7"});
  EXPECT_EQ(r.status, 200);
  std::string head = app.last_head();
  EXPECT_EQ(header_of(head, "host"), "127.0.0.1:" + std::to_string(app.port()));
  EXPECT_EQ(header_of(head, "cookie"), "theme=dark; lang=en");
  EXPECT_EQ(header_of(head, "x-kept"), "1");
  EXPECT_EQ(header_of(head, "origin"), "http://" + origin_host);
  // What the app learns of its caller comes from the listener alone.
  EXPECT_EQ(header_of(head, "x-forwarded-for"), "127.0.0.1");
  EXPECT_EQ(header_of(head, "x-forwarded-proto"), "http");
  EXPECT_EQ(header_of(head, "x-forwarded-host"), origin_host);
  for (const char* gone : {"authorization", "x-private", "keep-alive", "connection", "forwarded"}) {
    EXPECT_FALSE(header_of(head, gone)) << gone << " in " << head;
  }
  // Only the host's own credentials are taken out: an app's own pass.
  curl({app_url(app.port(), "/h"), "-H", app_cookie(app.port()), "-H", "Authorization: Bearer app-key"});
  EXPECT_EQ(header_of(app.last_head(), "authorization"), "Bearer app-key");
  EXPECT_FALSE(header_of(app.last_head(), "cookie"));
}

// Whatever the spelling, a credential of the host's never reaches the app.
TEST_F(ForwardTest, HostCredentialsNeverReachTheApp) {
  App app(answer_ok);
  list_ports({app.port()});
  start();
  auto pass = access_issue_pass(access_store_path(), std::chrono::hours(1), Scope{}, "phone");
  ASSERT_TRUE(pass) << pass.message();
  const std::string t(kToken);
  const std::string fwd = tailscale::forward_token(kToken);
  const std::vector<std::string> spellings = {
      "Authorization: Bearer " + t,
      "Authorization: bearer " + t,
      "Authorization: BEARER " + t,
      "Authorization: Bearer\t" + t,
      "Authorization: Bearer  " + t + " ",
      "Authorization: " + t,
      "Authorization: Token " + t,
      "Authorization: Basic " + base64::encode("owner:" + t),
      "Authorization: basic " + base64::encode(t + ":"),
      "Authorization: Bearer " + fwd,
      "Authorization: Bearer " + pass->token,
      "Authorization: Basic " + base64::encode("guest:" + pass->token),
      "Proxy-Authorization: Bearer " + t,
  };
  for (const auto& spelling : spellings) {
    // Admitted by the app origin's cookie, and by the token itself.
    for (const auto& admitted : {app_cookie(app.port()), bearer()}) {
      auto r = curl({app_url(app.port(), "/x"), "-H", admitted, "-H", spelling});
      EXPECT_EQ(r.status, 200) << spelling;
      const std::string head = app.last_head();
      EXPECT_FALSE(header_of(head, "authorization")) << spelling << " reached the app: " << head;
      EXPECT_FALSE(header_of(head, "proxy-authorization")) << spelling;
      EXPECT_EQ(head.find(t), std::string::npos) << spelling;
      EXPECT_EQ(head.find(pass->token), std::string::npos) << spelling;
    }
  }
}

TEST_F(ForwardTest, AdmissionPortBeforeOwner) {
  App app(answer_ok);
  list_ports({app.port()});
  uint16_t port = start();
  uint16_t other = testing::free_port();
  testing::LogCapture log;
  std::string listed = "/fwd/" + std::to_string(app.port()) + "/";
  std::string unlisted = "/fwd/" + std::to_string(other) + "/x";
  std::string not_forwarded = "Port " + std::to_string(other) +
                              " isn't forwarded. On the host: quelt config forward-ports " + std::to_string(other);

  auto stranger_unlisted = curl({url(port, unlisted)});
  EXPECT_EQ(stranger_unlisted.status, 404);
  EXPECT_EQ(stranger_unlisted.body, not_forwarded);
  EXPECT_EQ(log.text().find("refused forwarded port"), std::string::npos);
  auto owner_unlisted = curl({url(port, unlisted), "-H", bearer()});
  EXPECT_EQ(owner_unlisted.status, 404);
  EXPECT_EQ(owner_unlisted.body, not_forwarded);

  auto stranger = curl({url(port, listed), "-H", "Authorization: Bearer wrong"});
  EXPECT_EQ(stranger.status, 403);
  EXPECT_EQ(stranger.body, "Only this computer's owner can open forwarded ports.");
  EXPECT_NE(log.text().find("warning 127.0.0.1: refused forwarded port " + std::to_string(app.port())),
            std::string::npos)
      << log.text();
  // On the app's own origin a stranger's page load goes to the way in; any other method is refused.
  auto stranger_there = curl({app_url(app.port(), "/a?b=1"), "-H", "Authorization: Bearer wrong"});
  EXPECT_EQ(stranger_there.status, 303);
  EXPECT_EQ(stranger_there.header("location"), url(port, "/fwd/" + std::to_string(app.port()) + "/a?b=1"));
  auto stranger_post = curl({"-X", "POST", app_url(app.port(), "/a"), "-H", app_cookie(app.port()) + "x"});
  EXPECT_EQ(stranger_post.status, 403);
  EXPECT_EQ(stranger_post.body, "Only this computer's owner can open forwarded ports.");
  EXPECT_EQ(app.requests(), 0u);

  struct Case {
    std::string path;
    int status;
    std::optional<std::string> location;
  } cases[] = {
      {"/fwd/3000", 303, "/fwd/3000/"},  {"/fwd/03000", 303, "/fwd/3000/"}, {"/fwd/+8080", 303, "/fwd/8080/"},
      {"/fwd/70000", 400, std::nullopt}, {"/fwd/abc", 400, std::nullopt},   {"/fwd/abc/x", 400, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = curl({"-X", "POST", url(port, c.path)});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.header("location"), c.location) << c.path;
  }
  // A list edited by hand that gives two apps one listener serves neither.
  list_ports({35536, 55536});
  auto clash = curl({url(port, "/fwd/35536/"), "-H", bearer()});
  EXPECT_EQ(clash.status, 503);
  EXPECT_EQ(clash.body,
            "Port 35536 can't be served: 35536 and 55536 would be reached at port 45536 too. On the host: quelt config "
            "forward-ports");
  // Settings are read for every request, on both listeners.
  list_ports({});
  EXPECT_EQ(curl({url(port, listed), "-H", bearer()}).status, 404);
  auto gone = curl({app_url(app.port(), "/"), "-H", bearer()});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "Port " + std::to_string(app.port()) +
                           " isn't forwarded. On the host: quelt config forward-ports " + std::to_string(app.port()));
}

// Wrong tokens count for this route: past ten from the address they are
// answered "too many attempts", and the right token still gets in.
TEST_F(ForwardTest, PastTenWrongTokensAreThrottledAndTheRightOneStillGetsIn) {
  uint16_t port = start();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(curl({url(port, "/fwd/auth?t=wrong" + std::to_string(i))}).status, 403) << i;
  auto slowed = curl({url(port, "/fwd/auth?t=wrong")});
  EXPECT_EQ(slowed.status, 429);
  EXPECT_EQ(slowed.body, "too many attempts");
  auto right = curl({url(port, "/fwd/auth?t=" + std::string(kToken))});
  EXPECT_EQ(right.status, 303);
  EXPECT_TRUE(right.header("set-cookie"));
}

// The host's sign-in, then its way in: a one-time code on the app's own
// origin, exchanged there for a cookie of that origin's own.
TEST_F(ForwardTest, SignInThenTheWayInToTheAppsOrigin) {
  App app(answer_ok);
  list_ports({app.port()});
  uint16_t port = start();
  const std::string cookie =
      "quelt_fwd=" + tailscale::forward_token(kToken) + "; Path=/fwd; HttpOnly; SameSite=Lax; Max-Age=2592000";

  auto right = curl({url(port, "/fwd/auth?t=" + std::string(kToken))});
  EXPECT_EQ(right.status, 303);
  EXPECT_EQ(right.header("location"), "/fwd/");
  EXPECT_EQ(right.header("set-cookie"), cookie);
  auto to = curl({url(port, "/fwd/auth?t=" + std::string(kToken) + "&to=%2Ffwd%2F3000%2Fapp%3Fx%3D1")});
  EXPECT_EQ(to.header("location"), "/fwd/3000/app?x=1");
  auto doubled = curl({url(port, "/fwd/auth?t=" + std::string(kToken) + "&to=/fwd/%2F%2Fx")});
  EXPECT_EQ(doubled.header("location"), "/fwd/");

  for (const std::string& q : std::vector<std::string>{"t=wrong", "t=", "t=" + std::string(kToken) + "x"}) {
    auto begun = std::chrono::steady_clock::now();
    auto wrong = curl({url(port, "/fwd/auth?" + q)});
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(500)) << q;
    EXPECT_EQ(wrong.status, 403) << q;
    EXPECT_EQ(wrong.body, "wrong token");
    EXPECT_FALSE(wrong.header("set-cookie"));
  }
  EXPECT_EQ(curl({url(port, "/fwd/auth")}).status, 400);
  EXPECT_EQ(curl({url(port, "/fwd/auth?t=a&t=b")}).status, 400);

  // The host's cookie opens the way in, which hands out a code, never a secret.
  std::string value = cookie.substr(0, cookie.find(';'));
  auto way_in = curl({url(port, "/fwd/" + std::to_string(app.port()) + "/app/x%20y?q=1"), "-H", "Cookie: " + value});
  EXPECT_EQ(way_in.status, 303);
  const std::string location = way_in.header("location").value_or("");
  const std::string entry = app_url(app.port(), std::string(kEntryPath) + "?code=");
  ASSERT_TRUE(location.starts_with(entry)) << location;
  EXPECT_EQ(location.find(kToken), std::string::npos);
  EXPECT_EQ(location.find(tailscale::forward_token(kToken)), std::string::npos);
  EXPECT_TRUE(location.ends_with("&to=%2Fapp%2Fx%2520y%3Fq%3D1")) << location;
  EXPECT_FALSE(way_in.header("set-cookie"));
  EXPECT_EQ(app.requests(), 0u);

  auto entered = curl({location});
  EXPECT_EQ(entered.status, 303);
  EXPECT_EQ(entered.header("location"), "/app/x%20y?q=1");
  const std::string app_cookie_text = entered.header("set-cookie").value_or("");
  EXPECT_EQ(app_cookie_text, app_cookie_name(app.port()) + "=" + app_cookie_value(kToken, app.port()) +
                                 "; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000");
  // The app origin's cookie is no credential of the host's.
  EXPECT_NE(app_cookie_value(kToken, app.port()), tailscale::forward_token(kToken));
  EXPECT_EQ(curl({url(port, "/fwd/" + std::to_string(app.port()) + "/"), "-H",
                  "Cookie: quelt_fwd=" + app_cookie_value(kToken, app.port())})
                .status,
            403);
  // A code is good once, and only for its own port.
  auto again = curl({location});
  EXPECT_EQ(again.status, 403);
  EXPECT_FALSE(again.header("set-cookie"));

  auto opened = curl({app_url(app.port(), "/app/x%20y?q=1"), "-H", app_cookie(app.port())});
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body, "ok");
  EXPECT_TRUE(app.last_head().starts_with("GET /app/x%20y?q=1 HTTP/1.1\r\n")) << app.last_head();
  EXPECT_FALSE(header_of(app.last_head(), "cookie"));

  // Without a readable token there is nothing to sign in with.
  std::filesystem::remove(files_ / "token");
  EXPECT_EQ(curl({url(port, "/fwd/auth?t=x")}).status, 503);
}

TEST_F(ForwardTest, EntryCodesAreOneTimeAndExpire) {
  auto now = std::chrono::steady_clock::now();
  EntryCodes codes([&] { return now; });
  auto a = codes.issue(3000);
  auto b = codes.issue(3000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(codes.redeem(*a, 3001));  // another port's, and used up by trying
  EXPECT_FALSE(codes.redeem(*a, 3000));
  EXPECT_FALSE(codes.redeem("", 3000));
  now += EntryCodes::kLifetime;
  EXPECT_FALSE(codes.redeem(*b, 3000));
  auto c = codes.issue(3000);
  EXPECT_TRUE(codes.redeem(*c, 3000));
  EXPECT_FALSE(codes.redeem(*c, 3000));
  // A flood of codes pushes out the oldest, never the newest.
  auto first = codes.issue(1);
  for (size_t i = 0; i < EntryCodes::kMaxOutstanding; ++i) codes.issue(2);
  auto last = codes.issue(3);
  EXPECT_FALSE(codes.redeem(*first, 1));
  EXPECT_TRUE(codes.redeem(*last, 3));
}

TEST_F(ForwardTest, AnswersFromTheApp) {
  std::string app_port_text;
  App app([&](int fd, const std::string& head) {
    if (head.find(" /close ") != std::string::npos) return;  // hangs up without a word
    if (head.find(" /cut ") != std::string::npos) {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
      return;
    }
    if (head.find(" /length ") != std::string::npos) {
      // Echoes a body of a given length back, and answers HEAD with the length alone.
      size_t n = std::stoul(header_of(head, "content-length").value_or("0"));
      std::string body(n, 0);
      for (size_t got = 0; got < n;) {
        ssize_t r = ::recv(fd, body.data() + got, n - got, 0);
        if (r <= 0) return;
        got += static_cast<size_t>(r);
      }
      bool head_only = head.starts_with("HEAD ");
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(head_only ? 42 : n) + "\r\n\r\n" +
                       (head_only ? "" : body));
      return;
    }
    if (head.find(" /moved ") != std::string::npos) {
      send_all(fd, "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + app_port_text +
                       "/next?a=1\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    send_all(fd,
             "HTTP/1.1 201 Created\r\nConnection: keep-alive, X-Drop\r\nX-Drop: 1\r\nKeep-Alive: timeout=9\r\n"
             "Set-Cookie: s=1; Path=/\r\nSet-Cookie: quelt_fwd=evil; Path=/admin\r\n"
             "Set-Cookie: quelt_admin=x\r\nSet-Cookie: t=2; domain=127.0.0.1; Path=/; HttpOnly\r\n"
             "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  });
  app_port_text = std::to_string(app.port());
  uint16_t nothing = silent_port();
  list_ports({app.port(), nothing});
  start();

  auto r = curl({app_url(app.port(), "/x"), "-H", bearer()});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "hello world");
  // The app's own cookies on its own name; the host's names never.
  EXPECT_EQ(r.header("set-cookie"), "s=1; Path=/\nt=2; Path=/; HttpOnly");
  for (const char* gone : {"x-drop", "keep-alive"}) EXPECT_FALSE(r.header(gone)) << gone;
  EXPECT_NE(r.header("connection").value_or(""), "keep-alive, X-Drop");

  auto posted = curl({app_url(app.port(), "/length"), "-H", bearer(), "--data-binary", "a body of 21 bytes!!!"});
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, "a body of 21 bytes!!!");
  auto head = curl({"-I", app_url(app.port(), "/length"), "-H", bearer()});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "42");

  auto moved = curl({app_url(app.port(), "/moved"), "-H", bearer()});
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header("location"), "/next?a=1");

  testing::LogCapture log;
  auto cut = curl({app_url(app.port(), "/cut"), "-H", bearer()});
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, "only this");  // and no more: the browser sees the answer end short
  EXPECT_NE(log.text().find("info forwarded port " + app_port_text + ": "), std::string::npos) << log.text();

  auto closed = curl({app_url(app.port(), "/close"), "-H", bearer()});
  EXPECT_EQ(closed.status, 502);
  EXPECT_FALSE(closed.body.empty());

  auto refused = curl({app_url(nothing, "/"), "-H", bearer()});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, "Nothing answered on port " + std::to_string(nothing) + ": Connection refused");
}

// A large answer of a pattern that shows a lost, doubled or moved byte.
std::string pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

void big_app(int fd, const std::string& head) {
  static const std::string body = pattern(24 << 20);
  if (head.find(" /big ") == std::string::npos) return answer_ok(fd, head);
  send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // In uneven slices, so the host meets the app's bytes as they come.
  for (size_t at = 0; at < body.size();) {
    const size_t n = std::min(body.size() - at, size_t{300000} + at % 7777);
    send_all(fd, std::string_view(body).substr(at, n));
    at += n;
  }
}

// A blocking client over a plain or TLS stream, as a browser's connection.
template <class Stream>
struct Browser {
  explicit Browser(Stream& stream) : s(stream) {}
  Stream& s;
  net::streambuf in;
  std::string head() {
    boost::system::error_code ec;
    size_t n = net::read_until(s, in, "\r\n\r\n", ec);
    if (ec) return "";
    std::string h(net::buffers_begin(in.data()), net::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n));
    in.consume(n);
    return h;
  }
  std::string exactly(size_t n) {
    boost::system::error_code ec;
    if (in.size() < n) net::read(s, in, net::transfer_exactly(n - in.size()), ec);
    std::string out(net::buffers_begin(in.data()),
                    net::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(std::min(n, in.size())));
    in.consume(out.size());
    return out;
  }
  std::string rest() {
    boost::system::error_code ec;
    net::read(s, in, ec);
    std::string out(net::buffers_begin(in.data()), net::buffers_end(in.data()));
    in.consume(out.size());
    return out;
  }
  void send(std::string_view data) { net::write(s, net::buffer(data)); }
};

// The app echoes what comes until the browser's end, then says "bye" and
// closes: "bye" arriving shows each direction ends on its own.
void echo_app(int fd, const std::string& head) {
  if (header_of(head, "upgrade") != "websocket") {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain");
    return;
  }
  if (head.find(" /refuse ") != std::string::npos) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nno ws!!");
    return;
  }
  send_all(fd,
           "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    send_all(fd, std::string_view(buf, static_cast<size_t>(n)));
  }
  send_all(fd, "bye");
}

std::string upgrade_request(const std::string& path, uint16_t port) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + "Authorization: Bearer " +
         std::string(kToken) +
         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

template <class Stream>
void check_upgrade(Stream& stream, App& app, uint16_t port, const std::function<void()>& half_close) {
  Browser<Stream> b(stream);
  b.send(upgrade_request("/ws", port));
  std::string head = b.head();
  ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  EXPECT_EQ(header_of(head, "sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(header_of(head, "connection"), "Upgrade");
  EXPECT_FALSE(header_of(head, "content-length"));
  std::string up = app.last_head();
  EXPECT_EQ(header_of(up, "connection"), "upgrade");
  EXPECT_EQ(header_of(up, "upgrade"), "websocket");
  EXPECT_EQ(header_of(up, "sec-websocket-key"), "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(header_of(up, "host"), "127.0.0.1:" + std::to_string(app.port()));
  b.send("hello");
  EXPECT_EQ(b.exactly(5), "hello");
  std::string big(100000, 'w');
  b.send(big);
  EXPECT_EQ(b.exactly(big.size()), big);
  half_close();
  EXPECT_EQ(b.rest(), "bye");
}

TEST_F(ForwardTest, WebSocketThroughThePipe) {
  App app(echo_app);
  list_ports({app.port()});
  start();
  const uint16_t port = forward_listen_port(app.port());
  net::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
  check_upgrade(s, app, port, [&] { s.shutdown(tcp::socket::shutdown_send); });

  // An upgrade the app declines is an ordinary answer.
  auto r =
      curl({app_url(app.port(), "/refuse"), "-H", bearer(), "-H", "Connection: Upgrade", "-H", "Upgrade: websocket"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "no ws!!");
}

TEST_F(ForwardTest, WebSocketOverTls) {
  const auto [cert, key] = make_certificate();
  ASSERT_FALSE(cert.empty());
  App app(echo_app);
  list_ports({app.port()});
  uint16_t host_port = start(std::make_pair(cert, key));
  const uint16_t port = forward_listen_port(app.port());
  net::io_context io;
  net::ssl::context ctx(net::ssl::context::tls_client);
  net::ssl::stream<tcp::socket> s(io, ctx);
  s.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
  s.handshake(net::ssl::stream_base::client);
  check_upgrade(s, app, port, [&] { s.next_layer().shutdown(tcp::socket::shutdown_send); });

  auto r = curl({"-k", "https://127.0.0.1:" + std::to_string(host_port) + "/fwd/auth?t=" + std::string(kToken)});
  EXPECT_EQ(r.status, 303);
  EXPECT_TRUE(r.header("set-cookie").value_or("").ends_with("; Max-Age=2592000; Secure"));
  // The way in names the app's origin over TLS too, and its cookie stays encrypted.
  auto way_in =
      curl({"-k", "https://127.0.0.1:" + std::to_string(host_port) + "/fwd/" + std::to_string(app.port()) + "/", "-H",
            bearer()});
  const std::string location = way_in.header("location").value_or("");
  EXPECT_TRUE(location.starts_with("https://127.0.0.1:" + std::to_string(port) + std::string(kEntryPath))) << location;
  auto entered = curl({"-k", location});
  EXPECT_TRUE(entered.header("set-cookie").value_or("").ends_with("; Max-Age=2592000; Secure"));
}

// A plain listener splices the app's answer to the browser: every byte in
// order, and the connection carries the next request after it.
TEST_F(ForwardTest, LargeAnswerWholeAndTheConnectionGoesOn) {
  App app(big_app);
  list_ports({app.port()});
  start();
  net::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(net::ip::address_v4::loopback(), forward_listen_port(app.port())));
  Browser<tcp::socket> b(s);
  b.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer() + "\r\n\r\n");
  std::string head = b.head();
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  ASSERT_EQ(header_of(head, "content-length"), std::to_string(24 << 20));
  EXPECT_TRUE(b.exactly(24 << 20) == pattern(24 << 20));
  b.send("GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer() + "\r\nConnection: close\r\n\r\n");
  head = b.head();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_EQ(b.rest(), "ok");
}

// Over TLS the answer is copied as before, as whole.
TEST_F(ForwardTest, LargeAnswerWholeOverTls) {
  const auto [cert, key] = make_certificate();
  ASSERT_FALSE(cert.empty());
  App app(big_app);
  list_ports({app.port()});
  start(std::make_pair(cert, key));
  auto r =
      curl({"-k", "https://127.0.0.1:" + std::to_string(forward_listen_port(app.port())) + "/big", "-H", bearer()});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), size_t{24 << 20});
  EXPECT_TRUE(r.body == pattern(24 << 20));
}

// The browser gets the app's first piece while the app is still writing,
// and the app gets the browser's first piece while the browser is still
// sending; a body far past any route's limit flows through.
TEST_F(ForwardTest, BodiesStreamBothWays) {
  std::promise<void> first_up;
  std::promise<void> release_down;
  auto release = release_down.get_future().share();
  std::atomic<uint64_t> uploaded{0};
  App app([&](int fd, const std::string& head) {
    if (head.find(" /down ") != std::string::npos) {
      send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
      release.wait();
      send_all(fd, "4\r\nlast\r\n0\r\n\r\n");
      return;
    }
    bool told = false;
    bool whole = read_chunked(fd, [&](std::string_view piece) {
      uploaded += piece.size();
      if (!told) {
        told = true;
        first_up.set_value();
      }
    });
    std::string text = whole ? std::to_string(uploaded.load()) : "cut";
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
  });
  list_ports({app.port()});
  start();
  const uint16_t port = forward_listen_port(app.port());
  std::string p;
  net::io_context io;

  {
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    Browser<tcp::socket> b(s);
    b.send("GET " + p + "/down HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer() + "\r\nConnection: close\r\n\r\n");
    std::string head = b.head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_EQ(b.exactly(std::string_view("5\r\nfirst\r\n").size()), "5\r\nfirst\r\n");
    release_down.set_value();
    EXPECT_EQ(b.rest(), "4\r\nlast\r\n0\r\n\r\n");
  }

  {
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    Browser<tcp::socket> b(s);
    b.send("POST " + p + "/up HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer() +
           "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
    auto got_first = first_up.get_future();
    ASSERT_EQ(got_first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::string piece(1 << 20, 'u');
    std::string chunk = "100000\r\n" + piece + "\r\n";
    constexpr int kPieces = 48;
    for (int i = 0; i < kPieces; ++i) b.send(chunk);
    b.send("0\r\n\r\n");
    std::string head = b.head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_EQ(b.exactly(static_cast<size_t>(std::stoul(header_of(head, "content-length").value_or("0")))),
              std::to_string(3 + kPieces * piece.size()));
  }
}

}  // namespace
}  // namespace quelt::forward
