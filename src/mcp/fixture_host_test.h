// A loopback HTTP/1.1 host for the client's tests: answers each request
// with what the test's function says, keeps connections open, and counts
// what it was asked and the connections it took.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quelt::mcp::testing {

struct Asked {
  std::string method, path, authorization, body;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class FixtureHost {
 public:
  explicit FixtureHost(std::function<Answer(const Asked&)> answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(fd_, 16) != 0) {
      const int error = errno;
      if (fd_ >= 0) ::close(fd_);
      throw std::system_error(error, std::generic_category(), "the fixture host can't listen on loopback");
    }
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        conns_.push_back(c);
        ++accepted_;
        workers_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~FixtureHost() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    for (int c : conns_) ::close(c);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far (kept ones reused show as fewer).
  size_t connections() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::vector<Asked> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  size_t count(const std::string& path) {
    size_t n = 0;
    for (const auto& a : asked()) n += a.path == path;
    return n;
  }

 private:
  void serve(int c) {
    std::string in;
    char buf[65536];
    for (;;) {
      size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
      }
      Asked a;
      const std::string head = in.substr(0, head_end);
      a.method = head.substr(0, head.find(' '));
      a.path = head.substr(a.method.size() + 1, head.find(' ', a.method.size() + 1) - a.method.size() - 1);
      size_t length = 0;
      for (size_t pos = head.find("\r\n"); pos != std::string::npos;) {
        size_t end = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        std::string lower;
        for (char ch : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
        if (lower.rfind("authorization:", 0) == 0) a.authorization = line.substr(15);
        pos = end;
      }
      in.erase(0, head_end + 4);
      while (in.size() < length) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
      }
      a.body = in.substr(0, length);
      in.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(a);
      }
      Answer r = answer_(a);
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type +
                        "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
      if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  std::function<Answer(const Asked&)> answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread accept_;
  std::mutex mutex_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::vector<Asked> asked_;
  size_t accepted_ = 0;
};

}  // namespace quelt::mcp::testing
