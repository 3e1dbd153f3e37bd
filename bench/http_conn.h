// One kept HTTP/1.1 connection to a loopback port for benches: a request
// written whole, its answer read to the end of the body (a length or
// chunks), the connection kept for the next. Both sides of a ratio go
// through the same one, so the client costs the same on each.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::bench {

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string head, body;
};

class HttpConn {
 public:
  explicit HttpConn(uint16_t port) : port_(port) {}
  ~HttpConn() { close(); }
  HttpConn(const HttpConn&) = delete;
  HttpConn& operator=(const HttpConn&) = delete;

  // `headers`: whole lines, each ended by CRLF.
  HttpAnswer request(std::string_view method, std::string_view path, const std::string& headers = {},
                     const std::string& body = {}) {
    HttpAnswer a = once(method, path, headers, body);
    if (a.status == 0) {  // the server closed a kept connection: once more on a new one
      close();
      a = once(method, path, headers, body);
    }
    return a;
  }

 private:
  HttpAnswer once(std::string_view method, std::string_view path, const std::string& headers, const std::string& body) {
    HttpAnswer a;
    if (fd_ < 0 && !open()) return a;
    std::string req;
    req.reserve(256 + headers.size() + body.size());
    req.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1:");
    req.append(std::to_string(port_)).append("\r\n").append(headers);
    if (!body.empty() || method == "POST") req.append("Content-Length: ").append(std::to_string(body.size()) + "\r\n");
    req.append("\r\n").append(body);
    for (size_t sent = 0; sent < req.size();) {
      const ssize_t n = ::send(fd_, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return a;
      sent += size_t(n);
    }
    size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return a;
    }
    a.head = buf_.substr(0, head_end + 2);
    buf_.erase(0, head_end + 4);
    if (a.head.size() < 12) return a;
    const int status = std::atoi(a.head.c_str() + 9);
    if (auto len = header(a.head, "content-length")) {
      const size_t want = std::strtoull(len->c_str(), nullptr, 10);
      while (buf_.size() < want) {
        if (!fill()) return a;
      }
      a.body = buf_.substr(0, want);
      buf_.erase(0, want);
    } else if (auto te = header(a.head, "transfer-encoding"); te && te->find("chunked") != std::string::npos) {
      for (;;) {
        size_t line;
        while ((line = buf_.find("\r\n")) == std::string::npos) {
          if (!fill()) return a;
        }
        const size_t size = std::strtoull(buf_.c_str(), nullptr, 16);
        while (buf_.size() < line + 2 + size + 2) {
          if (!fill()) return a;
        }
        a.body.append(buf_, line + 2, size);
        buf_.erase(0, line + 2 + size + 2);
        if (size == 0) break;
      }
    }
    a.status = status;
    return a;
  }

  static std::optional<std::string> header(const std::string& head, std::string_view name) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      if (head.size() - at < name.size() + 1) break;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) same = std::tolower(head[at + i]) == name[i];
      if (same && head[at + name.size()] == ':') {
        size_t v = at + name.size() + 1;
        while (v < head.size() && head[v] == ' ') ++v;
        return head.substr(v, head.find("\r\n", v) - v);
      }
    }
    return std::nullopt;
  }
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close();
      return false;
    }
    return true;
  }
  bool fill() {
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf_.append(chunk, size_t(n));
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
  }

  uint16_t port_;
  int fd_ = -1;
  std::string buf_;
};

}  // namespace quelt::bench
