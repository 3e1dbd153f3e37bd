#include "selftest/hook.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace quelt::selftest {
namespace {

// A loopback HTTP server that answers each path with a canned reply.
class CannedServer {
 public:
  explicit CannedServer(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string last_request() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Headers, then the announced body.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      size_t cl = req.find("Content-Length: ");
      if (cl != std::string::npos) {
        size_t want = std::stoul(req.substr(cl + 16)) + req.find("\r\n\r\n") + 4;
        while (req.size() < want) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
      }
      {
        std::lock_guard lock(mutex_);
        last_ = req;
      }
      std::string path = req.substr(req.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      auto it = replies_.find(path);
      std::string reply = it == replies_.end() ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" : it->second;
      if (reply == "slow") {
        // Held until the client gives up and closes, so a client that is
        // late under load still sees no answer.
        pollfd pfd{c, POLLIN, 0};
        ::poll(&pfd, 1, 30000);
        reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
      }
      size_t sent = 0;
      while (sent < reply.size()) {
        ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  std::map<std::string, std::string> replies_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string last_;
  std::thread thread_;
};

std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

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

TEST(SelftestHook, GivesUpAfterFiveSecondsAndOnNoServer) {
  CannedServer server(std::map<std::string, std::string>{{"/test/slow", "slow"}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hook_get_json(server.base(), "/test/slow"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(9000));
  EXPECT_FALSE(hook_get_json("http://127.0.0.1:1", "/test/input"));
  EXPECT_FALSE(hook_get_json("https://127.0.0.1:1", "/test/input"));
}

}  // namespace
}  // namespace quelt::selftest
