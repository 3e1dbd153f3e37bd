// The agents' authorization server of a test-mode host as a new agent meets
// it: the node scripts under tests/oauth/ (a standard OAuth client) run
// against the loopback listener, the browser counting as an owner device.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/process.h"
#include "run_program.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

std::filesystem::path source_dir() {
  const char* src = std::getenv("QUELT_SOURCE_DIR");
  return src ? std::filesystem::path(src) : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

int status_of(const std::string& url) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-s", "--noproxy", "*", "--max-time", "5", "-o", "/dev/null", "-w", "%{http_code}", url};
  auto r = process_run(c);
  return r ? std::atoi(r->out.c_str()) : -1;
}

// A test host whose loopback listener counts as reached from an owner
// device; the approver's device name comes from a stand-in `tailscale whois`.
class AgentsHost {
 public:
  AgentsHost()
      : config_(dir_.path() / "config"),
        http_port_(quelt::testing::free_port(SOCK_STREAM)),
        public_port_(quelt::testing::free_port(SOCK_STREAM)) {
    std::filesystem::create_directories(config_);
    const auto fake_dir = dir_.path() / "tailscale";
    std::filesystem::create_directories(fake_dir);
    std::ofstream(fake_dir / "whois.json") << R"({"Node":{"ComputedName":"bea-phone"}})";
    const std::string path = (source_dir() / "tests" / "fakes").string() + ":" + std::getenv("PATH");
    host_.emplace(std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port_),
                                           "--wt-port", std::to_string(quelt::testing::free_port(SOCK_DGRAM)),
                                           "--https-port", "0", "--log-dir", (dir_.path() / "logs").string()},
                  std::vector<std::string>{"QUELT_CONFIG_DIR=" + config_.string(), "QUELT_NO_MENUBAR=1", "PATH=" + path,
                                           "FAKE_TAILSCALE_DIR=" + fake_dir.string(),
                                           "QUELT_TEST_PUBLIC_PORT=" + std::to_string(public_port_),
                                           "QUELT_TEST_REMOTE_OWNER=1", "QUELT_TEST_TRUST_LOOPBACK=1"});
  }

  bool ready() {
    return host_->wait_for([&] { return status_of(agents_base() + "/.well-known/oauth-authorization-server") == 200; },
                           std::chrono::seconds(60));
  }
  std::string agents_base() const { return "http://127.0.0.1:" + std::to_string(public_port_); }
  std::string web_base() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  std::string err() { return host_->err(); }

  // One of the node scripts under tests/ against the listener at `base`.
  void run_script(const std::filesystem::path& script, const std::string& base) {
    ProcessCommand node;
    node.program = "node";
    node.args = {"--test", "--test-reporter=spec", (source_dir() / script).string()};
    node.env = {{"QUELT_OAUTH_BASE", base},
                {"QUELT_HOST_PROGRAM", quelt::testing::host_program().string()},
                {"QUELT_CONFIG_DIR", config_.string()},
                {"NODE_PATH", (source_dir() / "tests" / "node_modules").string()}};
    node.timeout = std::chrono::seconds(120);
    auto ran = process_run(node);
    ASSERT_TRUE(ran) << ran.message();
    EXPECT_TRUE(ran->success()) << ran->out << ran->err;
  }

 private:
  quelt::testing::TempDir dir_;
  std::filesystem::path config_;
  uint16_t http_port_;
  uint16_t public_port_;
  std::optional<quelt::testing::Child> host_;
};

TEST(HostOauth, AStandardClientRegistersSignsInAndHoldsRotatingTokens) {
  AgentsHost host;
  ASSERT_TRUE(host.ready()) << host.err();
  // The web listener carries the same routes.
  EXPECT_EQ(status_of(host.web_base() + "/.well-known/oauth-protected-resource"), 200);
  host.run_script("tests/oauth/flow.test.mjs", host.agents_base());
}

// The MCP SDK's own OAuth provider, on the listener agents from anywhere
// reach and on the web listener, whose base URL comes from another path.
TEST(HostOauth, TheMcpSdkSignsInWithItsOauthProviderAndKeepsGoing) {
  AgentsHost host;
  ASSERT_TRUE(host.ready()) << host.err();
  for (const auto& base : {host.agents_base(), host.web_base()}) {
    SCOPED_TRACE(base);
    host.run_script("tests/mcp/mcp_oauth.test.mjs", base);
  }
}

TEST(HostOauth, ATakenLoopbackPortLeavesTheWebListenersRoutes) {
  // Someone else holds the port the loopback listener wants.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const uint16_t taken = ntohs(at.sin_port);

  quelt::testing::TempDir dir;
  const auto config = dir.path() / "config";
  std::filesystem::create_directories(config);
  const uint16_t http_port = quelt::testing::free_port(SOCK_STREAM);
  quelt::testing::Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
                              std::to_string(quelt::testing::free_port(SOCK_DGRAM)), "--https-port", "0", "--log-dir",
                              (dir.path() / "logs").string()},
                             {"QUELT_CONFIG_DIR=" + config.string(), "QUELT_NO_MENUBAR=1",
                              "QUELT_TEST_PUBLIC_PORT=+" + std::to_string(taken)});
  const std::string web = "http://127.0.0.1:" + std::to_string(http_port);
  ASSERT_TRUE(host.wait_for([&] { return status_of(web + "/.well-known/oauth-authorization-server") == 200; },
                            std::chrono::seconds(60)))
      << host.err();
  std::ifstream in(dir.path() / "logs" / "host.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("agents: can't listen on 127.0.0.1:" + std::to_string(taken) + " ("), std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("); agents from anywhere are unavailable"), std::string::npos);
  ::close(holder);
}

}  // namespace
}  // namespace quelt
