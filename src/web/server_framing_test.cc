// The web listener against requests a front proxy could read differently from
// us, and the static folder against links and redirects that lead elsewhere:
// raw bytes over a loopback socket, so nothing in between tidies them up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/runtime.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "settings/test_env.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "web/assembly.h"
#include "web/origin.h"
#include "web/server.h"

namespace quelt::web {
namespace {

namespace fs = std::filesystem;

// Sends each piece on one connection with a pause between them, so the
// server sees them in separate reads; reads until the server closes it (or
// `read_for` passes).
std::string round_trip_pieces(uint16_t port, const std::vector<std::string>& pieces,
                              std::chrono::seconds read_for = std::chrono::seconds(10)) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  for (const auto& piece : pieces) {
    size_t sent = 0;
    while (sent < piece.size()) {
      const ssize_t n = ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (sent < piece.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto end = std::chrono::steady_clock::now() + read_for;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Sends `bytes` on a fresh connection and reads until the server closes it
// (or 5 seconds pass).
std::string round_trip(uint16_t port, const std::string& bytes) {
  return round_trip_pieces(port, {bytes}, std::chrono::seconds(5));
}

// The status codes of every answer in `raw`, in order.
std::vector<int> statuses(const std::string& raw) {
  std::vector<int> out;
  static const std::regex status_line("HTTP/1\\.[01] (\\d{3}) ");
  for (auto it = std::sregex_iterator(raw.begin(), raw.end(), status_line); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stoi((*it)[1]));
  }
  return out;
}

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_reset_for_tests();
    fs::create_directories(web() / "sub");
    std::ofstream(web() / "index.html") << "client";
    std::ofstream(web() / "sub" / "index.html") << "sub page";
  }
  void TearDown() override {
    runtime_.reset();
    origin_reset_for_tests();
  }

  fs::path web() const { return files_ / "web"; }

  uint16_t start(fs::path web_dir) {
    WebRouterOptions o;
    o.web_dir = std::move(web_dir);
    Router test;
    auto echo = [](Request req, Reply reply) { reply(Response::text(200, "got " + req.body)); };
    test.post("/echo", echo, RouteOptions{1024});
    // Reads a streamed body to its end and answers its size.
    test.post(
        "/streamed",
        [](Request req, Reply reply) {
          struct Reader : std::enable_shared_from_this<Reader> {
            std::shared_ptr<BodyStream> body;
            Reply reply;
            size_t size = 0;
            void pull() {
              body->next([self = shared_from_this()](BodyStream::Piece p) {
                if (!p) return self->reply(Response::text(500, p.message()));
                if (!*p) return self->reply(Response::text(200, "read " + std::to_string(self->size)));
                self->size += (*p)->size();
                self->pull();
              });
            }
          };
          auto r = std::make_shared<Reader>();
          r->body = req.body_stream;
          r->reply = std::move(reply);
          if (!r->body) return r->reply(Response::text(200, "read " + std::to_string(req.body.size())));
          r->pull();
        },
        RouteOptions{0, true});
    test.post(
        "/unread", [](Request, Reply reply) { reply(Response::text(200, "unread")); }, RouteOptions{0, true});
    test.get("/smuggled", [this](Request, Reply reply) {
      ++smuggled_;
      reply(Response::text(200, "smuggled"));
    });
    o.test_router = std::move(test);
    auto service = web_router_build(std::move(o));
    EXPECT_TRUE(service) << service.message();
    auto sockets = tcp_listen_all({"127.0.0.1"}, 0);
    EXPECT_EQ(sockets.error, 0) << sockets.message;
    uint16_t port = sockets.sockets.at(0).port();
    auto built = quelt::Runtime::build(2);
    EXPECT_TRUE(built) << built.message();
    if (!built) return 0;
    runtime_ = std::move(*built);
    WebListeners l;
    l.main_listeners = std::move(sockets.sockets);
    auto r = web_listeners_start(runtime_->context(), *service, std::move(l));
    EXPECT_TRUE(r) << r.message();
    return port;
  }

  testing::SettingsEnv env_;
  testing::TempDir files_;
  std::atomic<int> smuggled_{0};
  std::unique_ptr<quelt::Runtime> runtime_;
};

// A body handed to the handler as a stream: read to its end, the connection
// carries the next request; left unread, its bytes are never taken for one.
TEST_F(FramingTest, StreamedBodiesReadOrLeftUnread) {
  uint16_t port = start(web());
  const std::string second = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string big(300000, 'b');
  const struct {
    std::string request;
    std::vector<int> answers;
    std::string says;
  } cases[] = {
      {"POST /streamed HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       {200, 200},
       "read 5"},
      {"POST /streamed HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       {200, 200},
       "read 300000"},
      {"POST /unread HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(second.size()) + "\r\n\r\n" +
           second,
       {200},
       "unread"},
  };
  for (const auto& c : cases) {
    smuggled_ = 0;
    std::string raw = round_trip(port, c.request + second);
    EXPECT_EQ(statuses(raw), c.answers) << raw.substr(0, 300);
    EXPECT_NE(raw.find(c.says), std::string::npos) << raw.substr(0, 300);
    EXPECT_EQ(smuggled_.load(), static_cast<int>(c.answers.size()) - 1);
  }
}

TEST_F(FramingTest, TransferEncodingOtherThanChunkedIsRefusedAndTheRestNeverAnswered) {
  uint16_t port = start(web());
  const std::string second = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const struct {
    std::string head;  // the first request's header lines after the request line
    std::string body;
    std::vector<int> answers;
  } cases[] = {
      {"Transfer-Encoding: xchunked\r\n", "", {400}},
      {"Transfer-Encoding: chunked, identity\r\n", "", {400}},
      {"Transfer-Encoding: identity\r\n", "", {400}},
      {"Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n", {400}},
      {"Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n", "", {400}},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", {400}},
      // Sound framing still works, the pipelined request after it included.
      {"Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", {200, 200}},
      {"Transfer-Encoding:  Chunked \r\n", "3\r\nabc\r\n0\r\n\r\n", {200, 200}},
      {"Content-Length: 3\r\n", "abc", {200, 200}},
  };
  int expected_smuggled = 0;
  for (const auto& c : cases) {
    std::string raw =
        round_trip(port, "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.head + "\r\n" + c.body + second);
    EXPECT_EQ(statuses(raw), c.answers) << c.head << raw;
    if (c.answers.size() == 2) {
      ++expected_smuggled;
      EXPECT_NE(raw.find("got abc"), std::string::npos) << raw;
    }
    if (c.answers == std::vector<int>{400}) {
      EXPECT_NE(raw.find("Connection: close"), std::string::npos) << raw;
    }
  }
  EXPECT_EQ(smuggled_.load(), expected_smuggled);

  // HTTP/1.0 knows no Transfer-Encoding.
  std::string old =
      round_trip(port, "POST /echo HTTP/1.0\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  EXPECT_EQ(statuses(old), std::vector<int>{400}) << old;
}

TEST_F(FramingTest, HostHeaderMissingOrTwice) {
  uint16_t port = start(web());
  std::string p = std::to_string(port);
  const struct {
    std::string request;
    int status;
    std::string body_part;
    size_t answers;  // 1 when the connection ends after the first
  } cases[] = {
      {"GET /smuggled HTTP/1.1\r\n\r\n", 403, "Quelt doesn't answer for the host \"\"", 2},
      {"GET /smuggled HTTP/1.0\r\n\r\n", 403, "Quelt doesn't answer for the host \"\"", 1},
      // A query that looks like a URL is no authority.
      {"GET /smuggled?u=http://127.0.0.1/ HTTP/1.1\r\n\r\n", 403, "Quelt doesn't answer for the host \"\"", 2},
      {"GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "more than one Host", 1},
      {"GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: evil.test\r\n\r\n", 400, "more than one Host", 1},
      {"GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1:" + p + ", evil.test\r\n\r\n", 400, "more than one Host", 1},
      // Absolute-form targets carry their authority.
      {"GET http://127.0.0.1:" + p + "/smuggled HTTP/1.1\r\n\r\n", 200, "smuggled", 2},
      {"GET http://evil.test/smuggled HTTP/1.1\r\n\r\n", 403, "host \"evil.test\"", 2},
      {"GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "smuggled", 2},
  };
  int served = 0;
  for (const auto& c : cases) {
    std::string raw =
        round_trip(port, c.request + "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    auto got = statuses(raw);
    ASSERT_FALSE(got.empty()) << c.request;
    EXPECT_EQ(got.front(), c.status) << c.request << raw;
    EXPECT_NE(raw.find(c.body_part), std::string::npos) << c.request << raw;
    EXPECT_EQ(got.size(), c.answers) << c.request << raw;
    served += c.status == 200 ? 1 : 0;
    served += got.size() == 2 ? 1 : 0;
  }
  EXPECT_EQ(smuggled_.load(), served);
}

TEST_F(FramingTest, LinksLeadingOutOfTheWebFolderAreNotFollowed) {
  fs::create_directories(files_ / "config" / "certs");
  std::ofstream(files_ / "config" / "token") << "owner-token-secret";
  std::ofstream(files_ / "config" / "certs" / "index.html") << "key material";
  fs::create_symlink(files_ / "config" / "token", web() / "token.txt");
  fs::create_symlink("../config/token", web() / "relative.txt");
  fs::create_symlink(files_ / "config" / "certs", web() / "certs");
  fs::create_symlink("/etc/hostname", web() / "hostname.txt");
  fs::create_symlink("/dev/zero", web() / "zero.bin");
  fs::create_symlink(web() / "sub" / "index.html", web() / "inside.html");
  fs::create_symlink("sub", web() / "alias");
  // The folder itself may be reached through a link (an installed copy).
  fs::create_symlink(web(), files_ / "web-link");
  uint16_t port = start(files_ / "web-link");
  const struct {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/token.txt", 404, nullptr},        {"/relative.txt", 404, nullptr}, {"/certs/", 404, nullptr},
      {"/certs/index.html", 404, nullptr}, {"/hostname.txt", 404, nullptr}, {"/zero.bin", 404, nullptr},
      {"/inside.html", 200, "sub page"},   {"/alias/", 200, "sub page"},    {"/", 200, "client"},
  };
  for (const auto& c : cases) {
    std::string raw =
        round_trip(port, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statuses(raw), std::vector<int>{c.status}) << c.path << raw;
    EXPECT_EQ(raw.find("owner-token-secret"), std::string::npos) << c.path;
    EXPECT_EQ(raw.find("key material"), std::string::npos) << c.path;
    if (c.body) {
      EXPECT_TRUE(raw.ends_with(c.body)) << c.path << raw;
    }
  }
}

TEST_F(FramingTest, FolderRedirectNeverNamesAnotherHost) {
  fs::create_directories(web() / "assets");
  uint16_t port = start(web());
  const std::pair<const char*, const char*> cases[] = {
      {"/assets", "/assets/"}, {"//assets", "/assets/"},        {"///assets?x=1", "/assets/?x=1"},
      {"//sub", "/sub/"},      {"/%2F/assets", "/%2F/assets/"},
  };
  for (auto [path, location] : cases) {
    std::string raw =
        round_trip(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statuses(raw), std::vector<int>{307}) << path << raw;
    EXPECT_NE(raw.find(std::string("\r\nLocation: ") + location + "\r\n"), std::string::npos) << path << raw;
    EXPECT_EQ(raw.find("\r\nLocation: //"), std::string::npos) << path << raw;
  }
}

TEST_F(FramingTest, AFloodOfRefusalsLogsABoundedNumberOfLines) {
  uint16_t port = start(web());
  testing::LogCapture capture;
  // 2,000 refused requests pipelined on a few connections.
  std::string burst;
  for (int i = 0; i < 500; ++i) burst += "GET /x HTTP/1.1\r\nHost: evil.test\r\n\r\n";
  burst += "GET /x HTTP/1.1\r\nHost: evil.test\r\nConnection: close\r\n\r\n";
  auto begin = std::chrono::steady_clock::now();
  size_t refused = 0;
  for (int c = 0; c < 4; ++c) refused += statuses(round_trip(port, burst)).size();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(refused, 4u * 501u);
  std::string log = capture.text();
  size_t lines = 0;
  for (size_t at = log.find("refused GET /x"); at != std::string::npos; at = log.find("refused GET /x", at + 1))
    ++lines;
  EXPECT_GE(lines, 1u);
  // At most 5 a second (one window more for the edges).
  EXPECT_LE(lines, 5u * (static_cast<size_t>(seconds) + 2)) << seconds << " s";
  // Once a new window begins, the left-out lines are counted in one line.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  round_trip(port, "GET /x HTTP/1.1\r\nHost: evil.test\r\nConnection: close\r\n\r\n");
  log = capture.text();
  EXPECT_NE(log.find("refused request: "), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("more such lines left out"), std::string::npos);
}

}  // namespace
}  // namespace quelt::web

namespace quelt::web {
namespace {

// Requests as they come off the wire: pipelined, cut anywhere, HTTP/1.0,
// HEAD, and a head past the limit. Every answer comes whole and in order.
TEST_F(FramingTest, RequestsPipelinedSplitOrTooLong) {
  uint16_t port = start(web());
  ASSERT_NE(port, 0);
  const std::string get = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string last = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string smuggled =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Content-Length: 8\r\n\r\nsmuggled";
  const std::string closing =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Connection: close\r\nContent-Length: 8\r\n\r\nsmuggled";
  auto bytes = [](const std::string& s) {
    std::vector<std::string> out;
    for (char c : s) out.emplace_back(1, c);
    return out;
  };
  auto post = [](const std::string& body, bool close) {
    return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
  };
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::string expected;  // the whole of what comes back
  };
  std::vector<Case> cases = {
      {"one request", {last}, closing},
      {"three pipelined in one write", {get + get + last}, smuggled + smuggled + closing},
      {"a head a byte at a time", bytes(last), closing},
      {"cut inside the line ending between two", {get + last.substr(0, 3), last.substr(3)}, smuggled + closing},
      {"bodies pipelined", {post("abc", false) + post("xy", true)}, ""},
      {"HTTP/1.0 closes without saying so",
       {"GET /smuggled HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
       "Content-Length: 8\r\n\r\nsmuggled"},
      {"HTTP/1.0 kept alive",
       {"GET /smuggled HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n" + last},
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
       "Connection: keep-alive\r\nContent-Length: 8\r\n\r\nsmuggled" +
           closing},
      {"HEAD then GET",
       {"HEAD /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + last},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
       "Content-Length: 8\r\n\r\n" +
           closing},
  };
  for (const auto& c : cases) {
    std::string got = round_trip_pieces(port, c.pieces);
    if (!c.expected.empty()) {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
  // The bodies' answers, in order, and nothing more.
  std::string two = round_trip_pieces(port, cases[4].pieces);
  EXPECT_EQ(statuses(two), (std::vector<int>{200, 200}));
  size_t first = two.find("got abc");
  EXPECT_NE(first, std::string::npos) << two;
  EXPECT_NE(two.find("got xy", first), std::string::npos) << two;
  std::string split = round_trip_pieces(
      port, {post("hello", true).substr(0, 60), post("hello", true).substr(60, 10), post("hello", true).substr(70)});
  EXPECT_EQ(statuses(split), (std::vector<int>{200})) << split;
  EXPECT_NE(split.find("got hello"), std::string::npos) << split;

  // A head past 16 KiB gets 431 and the connection ends; one just under is served.
  std::string padding(17 * 1024, 'a');
  std::string big =
      round_trip(port, "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + padding + "\r\n\r\n" + get);
  EXPECT_EQ(statuses(big), (std::vector<int>{431})) << big.substr(0, 200);
  std::string under =
      round_trip(port, "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(15 * 1024, 'a') +
                           "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(under, closing);
}

}  // namespace
}  // namespace quelt::web
