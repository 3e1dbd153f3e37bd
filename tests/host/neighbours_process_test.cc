// A test host beside other programs of this computer: one on the web port's
// IPv6 loopback twin, and wrong tokens from a neighbour's page or from many
// loopback addresses at once. The host's own pages are what it listens on,
// and no neighbour keeps the owner's right token out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "run_program.h"
#include "test_host.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "visit.h"

namespace quelt {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A visit of the host's session endpoint as a page at `origin` would make it
// (none: a native viewer), from `from`; how it ended.
testing::Visit visit_as(const testing::AdminHost& host, const std::string& origin, const std::string& token,
                        const std::string& from = "127.0.0.1") {
  auto runtime = Runtime::build(2);
  if (!runtime) return {};
  auto config = testing::test_host_client(host.wt_port(), host.cert_hash());
  config.origin = origin;
  config.host = from;
  const std::string hello = json{{"t", "hello"}, {"token", token}, {"device", "neighbour"}}.dump();
  auto v = testing::run_awaitable(**runtime, testing::visit_with((*runtime)->context(), config, hello, false), 60s);
  return v ? *v : testing::Visit{};
}

std::string refusal_of(const testing::Visit& v) {
  for (const auto& m : v.messages) {
    if (m.value("t", "") == "error") return m.value("msg", "");
  }
  return v.closed;
}

// Another program on [::1] at the web port: the host says so, tells the
// owner 127.0.0.1 rather than localhost, and that program's pages (and
// localhost, which may reach it) count as a page elsewhere: their wrong
// tokens slow only them, and the right token still gets in from them.
TEST(HostBesideNeighbours, AProgramOnTheIpv6LoopbackTwinIsNoPageOfTheHost) {
  testing::AdminHost host;
  const std::string port = std::to_string(host.http_port());
  testing::Child neighbour({"-m", "http.server", port, "--bind", "::1"}, {}, "/usr/bin/python3");
  ASSERT_TRUE(neighbour.wait_for(
      [&] { return ::system(("curl -sf -g -o /dev/null --max-time 2 'http://[::1]:" + port + "/'").c_str()) == 0; },
      30s));
  ASSERT_NO_FATAL_FAILURE(host.start());
  EXPECT_NE(host.log().find("web: [::1]:" + port + ": Address already in use: open http://127.0.0.1:" + port +
                            "/ here, not localhost"),
            std::string::npos)
      << host.log();
  EXPECT_NE(host.log().find("open http://127.0.0.1:" + port + "/"), std::string::npos) << host.log();

  for (const std::string& page : {"http://[::1]:" + port, "http://localhost:" + port}) {
    SCOPED_TRACE(page);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(refusal_of(visit_as(host, page, "wrong-" + std::to_string(i))), "unauthorized");
    EXPECT_EQ(refusal_of(visit_as(host, page, "wrong")), "too many attempts");
    EXPECT_TRUE(visit_as(host, page, host.token()).welcomed()) << host.log();
  }
  // The host's own page and a native viewer count apart from the neighbour's.
  EXPECT_EQ(refusal_of(visit_as(host, "http://127.0.0.1:" + port, "wrong")), "unauthorized");
  EXPECT_EQ(refusal_of(visit_as(host, "", "wrong")), "unauthorized");
}

// Without a neighbour the host takes the twin itself: [::1] answers as the host.
TEST(HostBesideNeighbours, TheHostListensOnTheIpv6LoopbackTwinToo) {
  testing::AdminHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());
  const std::string port = std::to_string(host.http_port());
  EXPECT_EQ(::system(("curl -sf -g -o /dev/null --max-time 5 'http://[::1]:" + port + "/config.json'").c_str()), 0);
  EXPECT_EQ(host.log().find("web: [::1]"), std::string::npos) << host.log();
  EXPECT_EQ(refusal_of(visit_as(host, "http://[::1]:" + port, "wrong")), "unauthorized");
  for (int i = 0; i < 10; ++i) (void)visit_as(host, "http://[::1]:" + port, "wrong");
  // Its own page on [::1]: slowed with the native viewers, and still let in with the token.
  EXPECT_EQ(refusal_of(visit_as(host, "", "wrong")), "too many attempts");
  EXPECT_TRUE(visit_as(host, "", host.token()).welcomed());
}

// Wrong bearers from this computer, from one address and then spread over
// 300 loopback addresses: past the limits they are answered 429, one line a
// minute says so, and all the while the owner's token gets in, as a bearer
// (what `quelt mcp` sends) and to a viewer.
TEST(HostBesideNeighbours, AFloodOfWrongBearersNeverKeepsTheOwnersTokenOut) {
  testing::AdminHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());
  const std::string url = "http://127.0.0.1:" + std::to_string(host.http_port()) + "/admin/api/state";
  // One curl for each of many requests, from the addresses `from` gives
  // for each i: the codes, one a line.
  auto flood = [&](const std::string& from, int n) {
    const auto script = host.root() / "flood.sh";
    std::ofstream(script) << "for i in $(seq 1 " << n << "); do\n"
                          << "  curl -s -o /dev/null -w '%{http_code}\\n' --interface " << from
                          << " -H 'Authorization: Bearer wrong-bearer-token' '" << url << "'\n"
                          << "done\n";
    std::string codes;
    if (FILE* p = ::popen(("bash " + script.string()).c_str(), "r")) {
      char buf[256];
      size_t got = 0;
      while ((got = fread(buf, 1, sizeof buf, p)) > 0) codes.append(buf, got);
      ::pclose(p);
    }
    return codes;
  };
  auto count = [](const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  const std::string one = flood("127.0.0.1", 30);
  EXPECT_EQ(count(one, "403\n"), 10u) << one;
  EXPECT_EQ(count(one, "429\n"), 20u) << one;
  EXPECT_EQ(host.owner("GET", "/admin/api/state").status, 200);
  const std::string spread = flood("127.0.0.$((i % 250 + 2))", 300);
  EXPECT_EQ(count(spread, "403\n") + count(spread, "429\n"), 300u) << spread;
  EXPECT_EQ(count(spread, "403\n"), 0u) << "spread over addresses, still this computer's block: " << spread;
  EXPECT_EQ(host.owner("GET", "/admin/api/state").status, 200);
  auto viewer = visit_as(host, "", host.token());
  EXPECT_TRUE(viewer.welcomed()) << viewer.closed << host.log();
  EXPECT_EQ(host.log().find("wrong tokens from"), std::string::npos) << "not before the minute is over";
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// A second host started on a folder a live host serves is refused at once,
// naming the first, rather than taking other ports and the first's status.
TEST(HostBesideNeighbours, ASecondHostOfOneFolderIsRefused) {
  testing::AdminHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());
  const std::string status_before = testing::slurp(host.config() / "status.json");
  testing::Child second(
      {"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(testing::free_port(SOCK_STREAM)), "--wt-port",
       std::to_string(testing::free_port(SOCK_DGRAM)), "--log-dir", (host.root() / "second-logs").string()},
      {"QUELT_CONFIG_DIR=" + host.config().string(), "HOME=" + host.root().string(), "QUELT_NO_MENUBAR=1"});
  EXPECT_NE(second.wait(std::chrono::seconds(60)), 0);
  const std::string said = second.err() + testing::slurp(host.root() / "second-logs" / "host.log");
  EXPECT_NE(said.find("another Quelt host serves this configuration folder"), std::string::npos) << said;
  EXPECT_NE(said.find("quelt status names its pid"), std::string::npos) << said;
  EXPECT_EQ(json::parse(testing::slurp(host.config() / "status.json"))["pid"], json::parse(status_before)["pid"])
      << "the first host's status stays its own";
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// A host paused by a signal holds its folder but answers nothing, and its
// status file goes stale: `status` says so at once, and a stop waits for it
// and says what ends it, never "off" while it lives.
TEST(HostBesideNeighbours, APausedHostIsSaidAndNeverTakenForStopped) {
  testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  const std::string runtime_env = "XDG_RUNTIME_DIR=" + runtime.path().string();
  testing::AdminHost host({runtime_env});
  ASSERT_NO_FATAL_FAILURE(host.start());
  const auto status_of = [&] { return json::parse(testing::slurp(host.config() / "status.json"), nullptr, false); };
  const int pid = status_of()["pid"].get<int>();
  const std::string n = std::to_string(pid);
  const std::vector<std::string> env = {"QUELT_CONFIG_DIR=" + host.config().string(),
                                        "HOME=" + (host.root() / "home").string(), runtime_env,
                                        "DBUS_SESSION_BUS_ADDRESS"};
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const std::string paused = "Quelt is running (pid " + n +
                             ") but doesn't answer: it is paused. Let it go on with "
                             "kill -CONT " +
                             n + ".\n";
  auto fresh = testing::run_to_exit({"status"}, env);
  EXPECT_EQ(fresh.out, paused) << fresh.err;
  EXPECT_EQ(fresh.code, 0);
  // Once its status is stale, as it is while it stays paused.
  const auto stale = [&] {
    const auto s = status_of();
    return s.is_object() && static_cast<uint64_t>(std::time(nullptr)) >= s["updated"].get<uint64_t>() + 7;
  };
  const auto stale_by = std::chrono::steady_clock::now() + 60s;
  while (!stale() && std::chrono::steady_clock::now() < stale_by) std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(stale());
  auto later = testing::run_to_exit({"status"}, env);
  EXPECT_EQ(later.out, paused) << later.err;

  auto off = testing::run_to_exit({"uninstall"}, env, 180s);
  EXPECT_NE(off.code, 0);
  EXPECT_NE(off.err.find("a Quelt host (pid " + n + ") is paused: it stops once it goes on (kill -CONT " + n +
                         "), or end it now with kill -KILL " + n),
            std::string::npos)
      << off.out << off.err;
  // Going on, it reads the stop it was asked for, as the command said.
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  const std::string stopping = "stopping: asked to over the control socket";
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (host.log().find(stopping) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(host.log().find(stopping), std::string::npos) << host.log();
}

}  // namespace
}  // namespace quelt
