// A device on the same local network asks the person at a test host to let
// it in: the host in network namespace A on 10.99.0.1, this test in B on
// 10.99.0.2, joined by a veth pair of their own.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "run_program.h"
#include "testing/desktop_bus.h"
#include "testing/free_port.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "visit.h"

namespace quelt {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

TEST(HostNearby, ADeviceOnThisNetworkAsksThePersonAndAnotherWaitsItsTurn) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  // This process is B, before any thread of its own starts.
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
  testing::TempDir dir;
  pid_t holder = testing::spawn_program({"unshare", "-n", "sleep", "600"}, {}, dir / "holder.log");
  ASSERT_GT(holder, 0);
  const std::string mine = std::filesystem::read_symlink("/proc/self/ns/net").string();
  const std::string a_ns = "/proc/" + std::to_string(holder) + "/ns/net";
  for (int i = 0; i < 100; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink(a_ns, ec).string() != mine && !ec) break;
    std::this_thread::sleep_for(50ms);
  }
  struct Holder {
    pid_t& pid;
    ~Holder() { testing::end_program(pid); }
  } holder_end{holder};
  ASSERT_TRUE(testing::run_ip({"link", "set", "lo", "up"}));
  ASSERT_TRUE(
      testing::run_ip({"link", "add", "qb", "type", "veth", "peer", "name", "qa", "netns", std::to_string(holder)}));
  ASSERT_TRUE(testing::run_ip({"addr", "add", "10.99.0.2/24", "dev", "qb"}));
  ASSERT_TRUE(testing::run_ip({"link", "set", "qb", "up"}));
  ASSERT_TRUE(testing::command_output("nsenter -t " + std::to_string(holder) +
                                      " -n sh -c 'ip link set lo up && ip addr add 10.99.0.1/24 dev qa && "
                                      "ip link set qa up'"));

  const uint16_t http_port = testing::free_port(SOCK_STREAM);
  const uint16_t wt_port = testing::free_port(SOCK_DGRAM);
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_directories(dir / "web");
  testing::Child host(
      {"--test", "--bind", "10.99.0.1", "--http-port", std::to_string(http_port), "--wt-port", std::to_string(wt_port),
       "--log-dir", (dir / "logs").string(), "--web-dir", (dir / "web").string()},
      {"QUELT_CONFIG_DIR=" + (dir / "config").string(), "QUELT_NO_MENUBAR=1",
       "QUELT_POLICY_MACHINE_FILE=" + (dir / "machine.json").string(),
       "QUELT_POLICY_USER_FILE=" + (dir / "user.json").string()},
      testing::host_program(), [ns_path = a_ns] {
        int fd = ::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
      });
  const std::string base = "http://10.99.0.1:" + std::to_string(http_port);
  auto curl = [&](const std::string& args) {
    return testing::command_output("curl -s --max-time 10 " + args).value_or("");
  };
  std::string config;
  ASSERT_TRUE(host.wait_for(
      [&] {
        config = curl(base + "/config.json");
        return !config.empty() && config[0] == '{';
      },
      60s))
      << host.err();
  const auto hash = json::parse(config)["certHash"].get<std::vector<uint8_t>>();

  auto ask = [&](const std::string& device) {
    return std::async(std::launch::async, [=] {
      auto runtime = Runtime::build(2);
      if (!runtime) return testing::Visit{{}, runtime.message(), {}};
      auto client = testing::test_host_client(wt_port, hash);
      client.host = "10.99.0.1";
      const std::string hello = json{{"t", "hello"}, {"ask", true}, {"device", device}}.dump();
      auto v = testing::run_awaitable(**runtime, testing::visit_with((*runtime)->context(), client, hello, false),
                                      std::chrono::seconds(60));
      return v ? *v : testing::Visit{{}, "no outcome", {}};
    });
  };
  auto first = ask("tablet");
  json pending;
  ASSERT_TRUE(host.wait_for(
      [&] {
        pending = json::parse(curl(base + "/test/approvals"), nullptr, false);
        return pending.is_object() && pending["pending"].size() == 1;
      },
      30s))
      << host.err();
  EXPECT_EQ(pending["pending"][0]["who"], "tablet · on this network (10.99.0.2)");

  // A second device asking meanwhile is not put through.
  testing::Visit second = ask("phone").get();
  EXPECT_FALSE(second.welcomed());
  EXPECT_EQ(second.kinds, std::vector<std::string>{"error"});

  EXPECT_EQ(curl("-X POST '" + base + "/test/approvals?allow=true'"), R"({"ok":true})");
  testing::Visit let_in = first.get();
  EXPECT_TRUE(let_in.welcomed()) << let_in.closed;
  EXPECT_EQ(let_in.kinds.front(), "waiting");
  host.pump(200);
  const std::string log = testing::slurp(dir / "logs" / "host.log") + host.err();
  EXPECT_NE(log.find("10.99.0.2: asked to be let in, but another device is asking"), std::string::npos) << log;
  EXPECT_NE(log.find("10.99.0.2: let in by the person here (on this network)"), std::string::npos) << log;
}

}  // namespace
}  // namespace quelt
