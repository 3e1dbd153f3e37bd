// The control socket's status call (the `agent` request without an
// operation, as `quelt agents` and the app send it) to a test host, one
// connection a call as every client makes it; against a bare round trip on
// a Unix socket of this process: a connection, the same request line out
// and a reply line of the same size back, so what the host's socket server,
// its answer on the blocking pool and the client's checks add shows alone.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/bench_host.h"
#include "bench/ratio_main.h"
#include "ipc/client.h"
#include "ipc/names.h"
#include "messages/pipe.h"
#include "platform/local_socket.h"

namespace {

using namespace quelt;
namespace fs = std::filesystem;

quelt::bench::Host* g_host = nullptr;

ipc::IpcClientOptions client_options() {
  ipc::IpcClientOptions o;
  const fs::path config = g_host->dir.path() / "config";
  o.socket = local_socket_dir() / ipc::ipc_pipe_name(config);
  return o;
}

// The reply line the host gives, for the bare server to answer with the same size.
std::string g_reply_line;

void BM_PipeStatus(benchmark::State& state) {
  const auto options = client_options();
  const messages::pipe::Request request = messages::pipe::Agent{};
  for (auto _ : state) {
    auto reply = ipc::ipc_request(request, options);
    if (!reply || reply->text().find("\"status\"") == std::string::npos) {
      state.SkipWithError(reply ? "no status in the reply" : reply.message().c_str());
      return;
    }
  }
  state.counters["reply_bytes"] = double(g_reply_line.size());
}
BENCHMARK(BM_PipeStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One line in, one line out, per connection, on a thread of its own.
class BareServer {
 public:
  BareServer(fs::path path, std::string reply) : path_(std::move(path)), reply_(std::move(reply)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address();
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~BareServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  sockaddr_un address() const {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    return a;
  }
  bool listening() const { return thread_.joinable(); }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string line;
      char buf[8192];
      for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0;) {
        line.append(buf, size_t(n));
      }
      (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  fs::path path_;
  std::string reply_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_BareUnixRoundTrip(benchmark::State& state) {
  BareServer server(g_host->dir.path() / "bare.sock", g_reply_line);
  if (!server.listening()) {
    state.SkipWithError("the bare socket didn't listen");
    return;
  }
  const std::string request = messages::pipe_request_line(messages::pipe::Agent{});
  const sockaddr_un a = server.address();
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      ::close(fd);
      state.SkipWithError("the bare round trip failed");
      return;
    }
    std::string line;
    char buf[8192];
    for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0;) {
      line.append(buf, size_t(n));
    }
    ::close(fd);
    if (line.size() != g_reply_line.size()) {
      state.SkipWithError("a short reply");
      return;
    }
  }
}
BENCHMARK(BM_BareUnixRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  quelt::testing::TempDir home;
  quelt::bench::use_own_home(home.path());
  quelt::bench::Host host;
  if (!host.start(640, 360, "")) {
    std::fprintf(stderr, "bench_pipe_status: the test host didn't start\n%s\n", host.log().c_str());
    return 1;
  }
  g_host = &host;
  // The socket comes up with the host's other services; wait for its first answer.
  const auto options = client_options();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto reply = ipc::ipc_request(messages::pipe::Agent{}, options);
    if (reply) {
      g_reply_line = reply->text() + "\n";
      break;
    }
    if (std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "bench_pipe_status: no answer on the control socket: %s\n", reply.message().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return quelt::bench::run_with_ratios(argc, argv, {{"BM_PipeStatus/real_time", "BM_BareUnixRoundTrip/real_time"}});
}
