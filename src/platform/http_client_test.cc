// The HTTP client against a TLS server of the test's own (a certificate
// made here for localhost): what is trusted, pinned keys, the time limits,
// redirects, a large answer, a proxy named by HTTPS_PROXY, and kept
// connections.
#include "platform/http_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A key pair and a certificate for localhost and 127.0.0.1.
struct Certificate {
  explicit Certificate(const std::filesystem::path& dir, const std::string& name)
      : key(dir / (name + "-key.pem")), cert(dir / (name + ".pem")) {
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
        "/CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
        key.string() + " -out " + cert.string() + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    pin = "sha256//" + run_shell("openssl x509 -in " + cert.string() +
                                 " -pubkey -noout | openssl pkey -pubin -outform der 2>/dev/null | "
                                 "openssl dgst -sha256 -binary | base64");
  }
  std::filesystem::path key, cert;
  std::string pin;
};

using Handler = std::function<http::response<http::string_body>(const http::request<http::string_body>&)>;

// HTTPS on 127.0.0.1, one thread a connection, every answer from `handler`.
class TlsServer {
 public:
  TlsServer(const Certificate& cert, Handler handler) : handler_(std::move(handler)) {
    ctx_.use_certificate_chain_file(cert.cert.string());
    ctx_.use_private_key_file(cert.key.string(), asio::ssl::context::pem);
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      while (!stopping_) {
        asio::ip::tcp::socket socket(io_);
        beast::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        ++accepted_;
        std::lock_guard hold(mu_);
        auto& kept = sockets_.emplace_back(std::move(socket));
        workers_.emplace_back([this, &kept] { serve(kept); });
      }
    });
  }
  ~TlsServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    {
      // A client may keep its connections: end them, or their workers
      // would wait for another request.
      std::lock_guard hold(mu_);
      for (auto& s : sockets_) {
        if (s.is_open()) ::shutdown(s.native_handle(), SHUT_RDWR);
      }
    }
    for (auto& w : workers_) w.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port()) + path; }
  int accepted() const { return accepted_; }

 private:
  void serve(asio::ip::tcp::socket& socket) {
    exchange(socket);
    std::lock_guard hold(mu_);
    beast::error_code ec;
    socket.close(ec);
  }

  void exchange(asio::ip::tcp::socket& socket) {
    beast::ssl_stream<asio::ip::tcp::socket&> stream(socket, ctx_);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    while (!stopping_) {
      http::request<http::string_body> req;
      http::read(stream, buffer, req, ec);
      if (ec) return;
      auto res = handler_(req);
      res.prepare_payload();
      http::write(stream, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    stream.shutdown(ec);
  }

  Handler handler_;
  asio::io_context io_;
  asio::ssl::context ctx_{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor_{io_};
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::list<asio::ip::tcp::socket> sockets_;  // outlive their workers
  std::list<std::thread> workers_;
  std::thread thread_;
};

http::response<http::string_body> answer(int status, std::string body = {}) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.body() = std::move(body);
  return res;
}

// A CONNECT proxy on loopback: tunnels to 127.0.0.1 at the requested port
// and keeps each request line.
class ConnectProxy {
 public:
  ConnectProxy() {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      asio::ip::tcp::socket client(io_);
      beast::error_code ec;
      acceptor_.accept(client, ec);
      if (ec) return;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && asio::read(client, asio::buffer(&c, 1), ec) == 1) {
        head += c;
      }
      {
        std::lock_guard hold(mu_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      const size_t colon = head.find(':', head.find(' '));
      const auto port = static_cast<uint16_t>(std::atoi(head.c_str() + colon + 1));
      asio::ip::tcp::socket server(io_);
      server.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
      if (ec) return;
      asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
      std::thread back([&] { pump(server, client); });
      pump(client, server);
      back.join();
    });
  }
  ~ConnectProxy() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> lines() {
    std::lock_guard hold(mu_);
    return lines_;
  }

 private:
  static void pump(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
    char buf[16384];
    beast::error_code ec;
    for (;;) {
      const size_t n = from.read_some(asio::buffer(buf), ec);
      if (ec || asio::write(to, asio::buffer(buf, n), ec) != n || ec) break;
    }
    to.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A loopback port whose listener never accepts: once its one queued
// connection is taken, the kernel drops further handshakes, so a connection
// to it neither succeeds nor is refused.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(::listen(fd_, 0), 0);
    // Fill the queue until a connection hangs.
    for (int i = 0; i < 16; ++i) {
      const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fillers_.push_back(f);
      if (::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
      pollfd p{f, POLLOUT, 0};
      if (::poll(&p, 1, 500) == 0) {
        hanging_ = true;
        break;
      }
    }
    EXPECT_TRUE(hanging_) << "the listener's queue never filled";
  }
  ~SilentListener() {
    for (int f : fillers_) ::close(f);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  bool hanging_ = false;
  std::vector<int> fillers_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  Certificate cert_{dir_.path(), "server"};
  // No proxy of the machine's own on the way to loopback.
  testing::ScopedEnv a_{"HTTPS_PROXY", std::nullopt}, b_{"https_proxy", std::nullopt}, c_{"ALL_PROXY", std::nullopt},
      d_{"all_proxy", std::nullopt}, e_{"NO_PROXY", std::nullopt}, f_{"no_proxy", std::nullopt},
      g_{"http_proxy", std::nullopt};
  TlsServer server_{cert_, [](const http::request<http::string_body>& req) {
                      const std::string target(req.target());
                      if (target == "/past-default") {
                        std::this_thread::sleep_for(kHttpDefaultTimeout + std::chrono::seconds(1));
                        return answer(200, "waited");
                      }
                      if (target == "/slow") {
                        std::this_thread::sleep_for(std::chrono::seconds(2));
                        return answer(200, "late");
                      }
                      if (target.starts_with("/hop/")) {
                        const int left = std::atoi(target.c_str() + 5);
                        if (left == 0) return answer(200, "arrived");
                        auto res = answer(302);
                        res.set(http::field::location, "/hop/" + std::to_string(left - 1));
                        return res;
                      }
                      if (target == "/big") return answer(200, std::string(size_t{10} << 20, 'x'));
                      if (target == "/missing") return answer(404, "no");
                      auto res = answer(200, std::string(req.method_string()) + " " + req.body());
                      res.set("X-Type", std::string(req[http::field::content_type]));
                      res.set("X-Agent", std::string(req[http::field::user_agent]));
                      return res;
                    }};

  HttpRequest trusted(const std::string& path) {
    HttpRequest r;
    r.url = server_.url(path);
    r.ca_file = cert_.cert.string();
    r.timeout = std::chrono::seconds(20);
    return r;
  }
};

TEST_F(HttpClientTest, AnswersWithTheCallersCaAndFailsTlsWithoutIt) {
  HttpRequest post = trusted("/echo");
  post.method = "POST";
  post.body = "hi";
  post.headers = {{"Content-Type", "text/plain"}};
  auto got = http_client().send(post);
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "POST hi");
  EXPECT_EQ(got->header("x-type"), "text/plain");
  EXPECT_EQ(got->header("x-agent"), "Quelt");
  EXPECT_EQ(got->remote_ip, "127.0.0.1");

  HttpRequest untrusted = trusted("/echo");
  untrusted.ca_file.clear();
  auto refused = http_client().send(untrusted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message().rfind("TLS failure reaching " + untrusted.url + ": ", 0), 0u) << refused.message();

  // The system's roots as OpenSSL reads them: SSL_CERT_FILE names more.
  {
    testing::ScopedEnv roots("SSL_CERT_FILE", cert_.cert.string());
    auto by_env = http_client().send(untrusted);
    EXPECT_TRUE(by_env) << by_env.message();
  }

  // The certificate is for localhost and 127.0.0.1: another name fails even
  // when it reaches the same server.
  HttpRequest other = trusted("/echo");
  other.url = "https://other.example:" + std::to_string(server_.port()) + "/echo";
  other.connect_to = std::pair{std::string("127.0.0.1"), server_.port()};
  auto wrong_name = http_client().send(other);
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.message().rfind("TLS failure reaching ", 0), 0u) << wrong_name.message();
  other.url = "https://localhost:1/echo";  // connect_to still takes it to the server
  auto redirected = http_client().send(other);
  ASSERT_TRUE(redirected) << redirected.message();
  EXPECT_EQ(redirected->body, "GET ");
}

TEST_F(HttpClientTest, APinnedKeyMustBeTheServers) {
  ASSERT_EQ(cert_.pin.size(), 8u + 44u) << cert_.pin;
  HttpRequest pinned = trusted("/echo");
  pinned.pinned_key = cert_.pin;
  auto good = http_client().send(pinned);
  ASSERT_TRUE(good) << good.message();
  Certificate other(dir_.path(), "other");
  pinned.pinned_key = other.pin;
  auto bad = http_client().send(pinned);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message().rfind("TLS failure reaching ", 0), 0u) << bad.message();
}

TEST_F(HttpClientTest, TimeoutStatusAndTlsAreThreeDifferentErrors) {
  HttpRequest slow = trusted("/slow");
  slow.timeout = std::chrono::milliseconds(300);
  auto late = http_client().send(slow);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.message(), "no answer from " + slow.url + " within 300 ms");

  const HttpRequest missing = trusted("/missing");
  auto answered = http_client().send(missing);
  ASSERT_TRUE(answered) << answered.message();
  EXPECT_EQ(answered->status, 404);
  auto checked = http_ok(http_client().send(missing), missing.url);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.message(), missing.url + " answered HTTP 404");
  EXPECT_TRUE(http_ok(http_client().send(trusted("/echo")), "x"));
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyUpToTheLimit) {
  HttpRequest hops = trusted("/hop/3");
  auto first = http_client().send(hops);
  ASSERT_TRUE(first) << first.message();
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->header("Location"), "/hop/2");
  hops.max_redirects = 3;
  auto arrived = http_client().send(hops);
  ASSERT_TRUE(arrived) << arrived.message();
  EXPECT_EQ(arrived->body, "arrived");
  hops.max_redirects = 2;
  auto too_many = http_client().send(hops);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.message(), hops.url + ": more than 2 redirects");
}

TEST_F(HttpClientTest, ATenMebibyteAnswerArrivesWholeOrNotAtAll) {
  HttpRequest big = trusted("/big");
  auto whole = http_client().send(big);
  ASSERT_TRUE(whole) << whole.message();
  EXPECT_EQ(whole->body.size(), size_t{10} << 20);
  EXPECT_EQ(whole->body.find_first_not_of('x'), std::string::npos);
  big.max_body = size_t{1} << 20;
  auto cut = http_client().send(big);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.message(), big.url + ": the answer is larger than 1048576 bytes");
}

TEST_F(HttpClientTest, HttpsProxyFromTheEnvironment) {
  ConnectProxy proxy;
  testing::ScopedEnv via("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  HttpRequest r = trusted("/echo");
  r.proxy_from_env = false;  // asked not to: straight to the server
  ASSERT_TRUE(http_client().send(r));
  EXPECT_TRUE(proxy.lines().empty());
  r.proxy_from_env = true;
  auto got = http_client().send(r);
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ(got->body, "GET ");
  ASSERT_EQ(proxy.lines().size(), 1u);
  EXPECT_EQ(proxy.lines()[0].rfind("CONNECT localhost:" + std::to_string(server_.port()) + " HTTP/1.1", 0), 0u)
      << proxy.lines()[0];
}

TEST_F(HttpClientTest, AKeptConnectionServesLaterCallsFromAnyThread) {
  constexpr int kCallsEach = 6;
  std::atomic<int> answered{0};
  auto calls = [&] {
    for (int i = 0; i < kCallsEach; ++i) {
      HttpRequest post = trusted("/echo");
      post.method = "POST";
      post.body = std::to_string(i);
      post.keep_connection = true;
      auto got = http_client().send(post);
      if (got && got->status == 200 && got->body == "POST " + std::to_string(i)) ++answered;
    }
  };
  std::thread a(calls), b(calls);
  a.join();
  b.join();
  EXPECT_EQ(answered, 2 * kCallsEach);
  // Two threads have at most two calls in flight, so at most two
  // connections, each kept for the calls after it.
  EXPECT_GE(server_.accepted(), 1);
  EXPECT_LE(server_.accepted(), 2);

  // A call that reaches the server another way (here: no extra CA, but the
  // server's key pinned and its CA named by the environment) never takes
  // a connection checked the first way.
  const int before = server_.accepted();
  testing::ScopedEnv roots("SSL_CERT_FILE", cert_.cert.string());
  HttpRequest other = trusted("/echo");
  other.ca_file.clear();
  other.pinned_key = cert_.pin;
  other.keep_connection = true;
  ASSERT_TRUE(http_client().send(other));
  EXPECT_EQ(server_.accepted(), before + 1);

  // A call that keeps nothing opens its own connection, as every call did
  // before connections were kept.
  HttpRequest once = trusted("/echo");
  ASSERT_TRUE(http_client().send(once));
  ASSERT_TRUE(http_client().send(once));
  EXPECT_EQ(server_.accepted(), before + 3);
}

// No total limit lets an answer take longer than the default limit, while
// the connect limit still ends a call to an address that never answers.
TEST_F(HttpClientTest, NoTotalLimitOutlivesTheDefaultAndTheConnectLimitStillHolds) {
  HttpRequest patient = trusted("/past-default");
  patient.timeout = kHttpNoTimeLimit;
  patient.connect_timeout = std::chrono::seconds(20);
  std::optional<Result<HttpResponse>> waited;
  std::thread wait([&] { waited.emplace(http_client().send(patient)); });

  SilentListener silent;
  HttpRequest lost;
  lost.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  lost.timeout = kHttpNoTimeLimit;
  lost.connect_timeout = std::chrono::milliseconds(300);
  lost.proxy_from_env = false;
  const auto start = std::chrono::steady_clock::now();
  auto none = http_client().send(lost);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "no connection to " + lost.url + " within 300 ms");
  EXPECT_LT(took, kHttpDefaultTimeout / 2);

  wait.join();
  ASSERT_TRUE(waited && *waited) << (waited ? waited->message() : "");
  EXPECT_EQ((*waited)->body, "waited");
}

// A caller that reads the status either way gets it with the reason the
// body is missing, instead of an error.
TEST_F(HttpClientTest, TheHeadWithoutItsBodyWhenAskedFor) {
  HttpRequest big = trusted("/big");
  big.max_body = size_t{1} << 20;
  big.answer_without_body = true;
  auto head = http_client().send(big);
  ASSERT_TRUE(head) << head.message();
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_TRUE(head->body_too_large);
  EXPECT_EQ(head->body_error, "the answer is larger than 1048576 bytes");
  big.max_body = size_t{16} << 20;
  auto whole = http_client().send(big);
  ASSERT_TRUE(whole) << whole.message();
  EXPECT_EQ(whole->body.size(), size_t{10} << 20);
  EXPECT_FALSE(whole->body_error);
}

}  // namespace
}  // namespace quelt
