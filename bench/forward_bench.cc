// A local web app reached through the host's /fwd/{port} against the same
// app reached straight, in the same process: a 16 MiB download, and one
// 64-byte round trip on a switched (WebSocket-style) connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "base/unique_fd.h"
#include "bench/ratio_main.h"
#include "forward/app_origin.h"
#include "forward/routes.h"
#include "settings/test_env.h"
#include "testing/temp_dir.h"
#include "web/assembly.h"

namespace {

using namespace quelt;

constexpr size_t kDownload = 16 << 20;
constexpr size_t kEcho = 64;
constexpr std::string_view kToken = "bench-owner-token";

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string read_head(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  return head;
}

bool read_exactly(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A figure measured over a socket that never connected would mean nothing.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "can't connect to the forwarding listener");
  }
  return fd;
}

// The app: GET /big answers kDownload bytes; an upgrade request is switched
// and echoed.
class App {
 public:
  App() {
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_.get(), 64) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::system_error(errno, std::generic_category(), "the app can't listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    std::thread([fd = listen_.get()] {
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::thread(serve, c).detach();
      }
    }).detach();
  }
  uint16_t port() const { return port_; }

 private:
  static void serve(int fd) {
    UniqueFd owned(fd);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string head = read_head(fd);
    if (head.find("pgrade: websocket") != std::string::npos) {
      send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
      char buf[8192];
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        send_all(fd, std::string_view(buf, static_cast<size_t>(n)));
      }
    }
    static const std::string body(kDownload, 'd');
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    send_all(fd, body);
  }
  UniqueFd listen_;
  uint16_t port_ = 0;
};

struct Setup {
  testing::SettingsEnv env;
  testing::TempDir files;
  App app;
  std::unique_ptr<Runtime> runtime;
  uint16_t host_port = 0;
  uint16_t app_origin_port = 0;  // where the forwarded app is served

  Setup() {
    std::ofstream(files / "token") << kToken;
    env.write_settings("{\"forward_ports\": [" + std::to_string(app.port()) + "]}");
    auto built = Runtime::build(2);
    if (!built) std::abort();
    runtime = std::move(*built);
    auto sockets = web::tcp_listen_all({"127.0.0.1"}, 0);
    host_port = sockets.sockets.at(0).port();
    // The app is served from an origin of its own; its listener is what the browser talks to.
    auto origins = std::make_shared<forward::AppOrigins>(
        runtime->context(), forward::AppOriginOptions{std::vector<std::string>{"127.0.0.1"}, std::nullopt, host_port,
                                                      owner_token_reader(files / "token"), nullptr});
    auto served = origins->ensure(app.port());
    if (!served) std::abort();
    app_origin_port = *served;
    web::WebRouterOptions o;
    o.web_dir = files / "web";
    o.features.forward = forward::forward_routes(runtime->context(), origins);
    auto service = web::web_router_build(std::move(o));
    web::WebListeners l;
    l.main_listeners = std::move(sockets.sockets);
    (void)web::web_listeners_start(runtime->context(), *service, std::move(l));
  }
  static Setup& get() {
    static Setup s;
    return s;
  }
};

std::string request(const std::string& path, bool upgrade) {
  std::string r =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n";
  if (upgrade) {
    r += "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  } else {
    r += "Connection: close\r\n";
  }
  return r + "\r\n";
}

// Reads one answer to its end (the connection closes after it).
size_t download(uint16_t port, const std::string& path) {
  UniqueFd fd(connect_to(port));
  send_all(fd.get(), request(path, false));
  std::vector<char> buf(256 * 1024);
  size_t total = 0;
  for (;;) {
    ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

void BM_DownloadThroughForward(benchmark::State& state) {
  auto& s = Setup::get();
  for (auto _ : state) {
    if (download(s.app_origin_port, "/big") < kDownload) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownload));
}
BENCHMARK(BM_DownloadThroughForward)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadStraight(benchmark::State& state) {
  auto& s = Setup::get();
  for (auto _ : state) {
    if (download(s.app.port(), "/big") < kDownload) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownload));
}
BENCHMARK(BM_DownloadStraight)->Unit(benchmark::kMillisecond)->UseRealTime();

void echo(benchmark::State& state, uint16_t port, const std::string& path) {
  UniqueFd fd(connect_to(port));
  send_all(fd.get(), request(path, true));
  if (read_head(fd.get()).find(" 101 ") == std::string::npos) {
    state.SkipWithError("no switch");
    return;
  }
  std::string out(kEcho, 'e');
  std::string in(kEcho, 0);
  for (auto _ : state) {
    send_all(fd.get(), out);
    if (!read_exactly(fd.get(), in.data(), in.size())) {
      state.SkipWithError("echo cut");
      break;
    }
  }
}

void BM_EchoThroughForward(benchmark::State& state) {
  auto& s = Setup::get();
  echo(state, s.app_origin_port, "/ws");
}
BENCHMARK(BM_EchoThroughForward)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EchoStraight(benchmark::State& state) {
  auto& s = Setup::get();
  echo(state, s.app.port(), "/ws");
}
BENCHMARK(BM_EchoStraight)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_DownloadThroughForward/real_time", "BM_DownloadStraight/real_time"},
                                        {"BM_EchoThroughForward/real_time", "BM_EchoStraight/real_time"}});
}
