// A screenshot through the MCP server over standard input and output and
// through POST /mcp, each against the same action posted straight to the
// act route of the same test host in the same run.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/http_client.h"
#include "platform/process.h"
#include "ratio_main.h"
#include "secrets/digest.h"
#include "testing/free_port.h"
#include "tests/host/run_program.h"

namespace {

namespace fs = std::filesystem;

// Both sides go through the program's one client with the same settings,
// on kept connections.
quelt::Result<quelt::HttpResponse> call(const std::string& url, const std::optional<std::string>& body,
                                        const std::string& token) {
  quelt::HttpRequest r;
  r.method = body ? "POST" : "GET";
  r.url = url;
  r.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  r.body = body;
  r.proxy_from_env = false;
  r.keep_connection = true;
  return quelt::http_client().send(r);
}

constexpr const char* kToken = "mcp-bench-owner-token-0123456789";
constexpr const char* kAgentToken = "qta_mcp_bench_agent_token";

const std::string kShot = R"({"action":"screenshot","display":0})";
const std::string kMcpShot =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"screenshot","arguments":{"display":0}}})";

struct Host {
  fs::path dir;
  pid_t pid = -1;
  uint16_t port = 0;
  std::string base;

  Host() {
    std::string tmpl = (fs::temp_directory_path() / "quelt-bench-mcp-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "token") << kToken << "\n";
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    std::ofstream(dir / "config" / "agents.json")
        << R"({"enabled":true,"public":false,"clients":[],"grants":[{"id":"grant_bench000000000","client_id":"qtc_b",)"
        << R"("client_name":"Bench","domain":"bench.test","subject":"user","scopes":["computer:use"],"created":)" << now
        << R"(,"last_used":)" << now << R"(,"approved_by":"owner","access":[{"hash":")"
        << quelt::sha256_b64url(kAgentToken) << R"(","expires":)" << now + 3600 << "}]}]}";
    port = quelt::testing::free_port();
    base = "http://127.0.0.1:" + std::to_string(port);
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::setenv("QUELT_CONFIG_DIR", (dir / "config").c_str(), 1);
      ::setenv("QUELT_NO_MENUBAR", "1", 1);
      ::unsetenv("XDG_RUNTIME_DIR");
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      const std::string prog = quelt::testing::host_program().string();
      const std::string http = std::to_string(port), wt = std::to_string(quelt::testing::free_port(SOCK_DGRAM));
      const std::string logs = (dir / "logs").string();
      ::execl(prog.c_str(), prog.c_str(), "--test", "--bind", "127.0.0.1", "--http-port", http.c_str(), "--wt-port",
              wt.c_str(), "--log-dir", logs.c_str(), nullptr);
      ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      auto r = call(base + "/agent/v1/displays", std::nullopt, kToken);
      if (r && r->status == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The first picture of each road, untimed: the first side to run would
    // otherwise pay for the host's first screenshot alone.
    (void)call(base + "/agent/v1/act", kShot, kToken);
    (void)call(base + "/mcp", kMcpShot, kAgentToken);
  }
  ~Host() {
    ::kill(-pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
  }
};

Host& host() {
  static Host h;
  return h;
}

void BM_ActRoute(benchmark::State& state) {
  Host& h = host();
  for (auto _ : state) {
    auto r = call(h.base + "/agent/v1/act", kShot, kToken);
    if (!r || r->status != 200) state.SkipWithError("act failed");
  }
}
BENCHMARK(BM_ActRoute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void BM_StdioScreenshot(benchmark::State& state) {
  Host& h = host();
  quelt::ProcessCommand cmd;
  cmd.program = quelt::testing::host_program().string();
  cmd.args = {"mcp", "--url", h.base, "--token-file", (h.dir / "config" / "token").string()};
  auto child =
      quelt::process_start(cmd, {quelt::ChildStdio::kPipe, quelt::ChildStdio::kPipe, quelt::ChildStdio::kNull});
  if (!child) return state.SkipWithError("no mcp child");
  std::string pending;
  int id = 0;
  for (auto _ : state) {
    const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                             R"(,"method":"tools/call","params":{"name":"screenshot","arguments":{"display":0}}})"
                             "\n";
    if (::send(child->in().get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      return state.SkipWithError("write failed");
    }
    size_t nl;
    char buf[65536];
    while ((nl = pending.find('\n')) == std::string::npos) {
      ssize_t n = ::read(child->out().get(), buf, sizeof buf);
      if (n <= 0) return state.SkipWithError("no reply");
      pending.append(buf, static_cast<size_t>(n));
    }
    if (pending.find("\"image\"") > nl) state.SkipWithError("no picture");
    pending.erase(0, nl + 1);
  }
  child->in().reset();
  child->kill_and_wait();
}
BENCHMARK(BM_StdioScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void BM_HttpMcpScreenshot(benchmark::State& state) {
  Host& h = host();
  for (auto _ : state) {
    auto r = call(h.base + "/mcp", kMcpShot, kAgentToken);
    if (!r || r->status != 200 || r->body.find("\"image\"") == std::string::npos) state.SkipWithError("mcp failed");
  }
}
BENCHMARK(BM_HttpMcpScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_StdioScreenshot/iterations:100/real_time", "BM_ActRoute/iterations:100/real_time"},
       {"BM_HttpMcpScreenshot/iterations:100/real_time", "BM_ActRoute/iterations:100/real_time"}});
}
