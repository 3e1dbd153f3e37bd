#include "host/firewall_rule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/clock.h"
#include "settings/test_env.h"
#include "state/status.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

// pkexec stand-in: records its arguments and ends with FAKE_EXIT.
class ElevatedApply : public ::testing::Test {
 protected:
  testing::SettingsEnv env;
  testing::TempDir bin;
  std::unique_ptr<testing::ScopedEnv> path;
  void SetUp() override {
    std::ofstream(bin / "pkexec") << "#!/bin/sh\necho \"$*\" >> '" << (bin / "asked").string()
                                  << "'\nexit \"${FAKE_EXIT:-0}\"\n";
    fs::permissions(bin / "pkexec", fs::perms::owner_all);
    path = std::make_unique<testing::ScopedEnv>("PATH", bin.path().string() + ":/usr/bin:/bin");
  }
};

TEST_F(ElevatedApply, AsksPkexecToRunTheHelperWithTheDerivedScope) {
  env.write_settings(R"({"bind": ["127.0.0.1", "100.100.1.2"]})");
  EXPECT_TRUE(firewall_apply_elevated("/opt/quelt/bin/quelt-host", false));
  {
    testing::ScopedEnv refuse("FAKE_EXIT", "126");  // the person dismissed the prompt
    EXPECT_FALSE(firewall_apply_elevated("/opt/quelt/bin/quelt-host", false));
  }
  EXPECT_EQ(slurp(bin / "asked"),
            "/opt/quelt/bin/quelt-host --apply-firewall-rule --http-port 8080 --wt-port 4433 tailscale\n"
            "/opt/quelt/bin/quelt-host --apply-firewall-rule --http-port 8080 --wt-port 4433 tailscale\n");
}

TEST_F(ElevatedApply, UnreadableSettingsStartNothing) {
  env.write_settings("{ broken");
  EXPECT_FALSE(firewall_apply_elevated("/opt/quelt/bin/quelt-host", false));
  EXPECT_FALSE(fs::exists(bin / "asked"));
}

TEST(FirewallPorts, WithoutARunningHostTheDefaults) {
  testing::SettingsEnv env;
  const FirewallPorts ports = firewall_ports_now();
  EXPECT_EQ(ports.tcp, 8080);
  EXPECT_EQ(ports.udp, 4433);
}

TEST(FirewallHelperArgs, PortsAreStrictNumbersEachGivenOnce) {
  const FirewallPorts defaults{8080, 4433, 0};
  const struct {
    std::vector<std::string> args;
    std::optional<FirewallPorts> ports;  // none: refused
    std::vector<std::string> rest;
  } cases[] = {
      {{"any"}, defaults, {"any"}},
      {{"--http-port", "9000", "--wt-port", "9001", "tailscale"}, FirewallPorts{9000, 9001, 0}, {"tailscale"}},
      {{"--http-port", "1", "--wt-port", "65535", "--https-port", "443", "any"}, FirewallPorts{1, 65535, 443}, {"any"}},
      {{"--from-saved-scope", "--wt-port", "5000"}, FirewallPorts{8080, 5000, 0}, {"--from-saved-scope"}},
      {{"--http-port", "9000"}, FirewallPorts{9000, 4433, 0}, {}},
      {{"any", "--http-port"}, std::nullopt, {}},
      {{"--wt-port", "", "any"}, std::nullopt, {}},
      {{"--http-port", "0", "any"}, std::nullopt, {}},
      {{"--http-port", "65536", "any"}, std::nullopt, {}},
      {{"--wt-port", "99999999999", "any"}, std::nullopt, {}},
      {{"--https-port", "-443", "any"}, std::nullopt, {}},
      {{"--https-port", "+443", "any"}, std::nullopt, {}},
      {{"--http-port", "80a", "any"}, std::nullopt, {}},
      {{"--http-port", "0x50", "any"}, std::nullopt, {}},
      {{"--http-port", " 80", "any"}, std::nullopt, {}},
      {{"--wt-port", "4433", "--wt-port", "4434", "any"}, std::nullopt, {}},
      {{"--forward-port", "13000", "--forward-port", "18888", "any"},
       FirewallPorts{8080, 4433, 0, {13000, 18888}},
       {"any"}},
      {{"--forward-port", "0", "any"}, std::nullopt, {}},
      {{"any", "--forward-port"}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    auto parsed = firewall_helper_parse(c.args);
    ASSERT_EQ(parsed.has_value(), c.ports.has_value()) << shown;
    if (!parsed) continue;
    EXPECT_EQ(parsed->ports, *c.ports) << shown;
    EXPECT_EQ(parsed->rest, c.rest) << shown;
  }
}

TEST(FirewallHelperArgs, TheOptionsReadBackAsTheSamePorts) {
  for (const FirewallPorts& ports :
       {FirewallPorts{8080, 4433, 0}, FirewallPorts{1, 65535, 443}, FirewallPorts{8080, 4433, 0, {13000, 50000}}}) {
    auto args = firewall_helper_port_args(ports);
    args.emplace_back("any");
    auto parsed = firewall_helper_parse(args);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ports, ports);
    EXPECT_EQ(parsed->rest, std::vector<std::string>{"any"});
  }
}

// The address a fresh status record names, without a host to ask.
void write_fresh_status(const testing::SettingsEnv& env, const std::string& url) {
  Status status;
  status.url = url;
  status.updated = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  env.write_config("status.json", status_file_text(status));
}

// The forwarded apps' own origins are opened with the web port.
TEST(FirewallPorts, TheForwardedAppsPortsComeFromTheSettings) {
  testing::SettingsEnv env;
  env.write_settings(R"({"forward_ports": [3000, 8888, 3000, 60000]})");
  EXPECT_EQ(firewall_ports_now().forward, (std::vector<uint16_t>{13000, 18888, 50000}));
}

TEST(FirewallPorts, TheStatusAddressGivesTheWebOrTheStandardHttpsPort) {
  testing::SettingsEnv env;
  write_fresh_status(env, "http://localhost:1/");  // nothing answers there: the WebTransport default
  EXPECT_EQ(firewall_ports_now(), (FirewallPorts{1, 4433, 0}));
  write_fresh_status(env, "https://localhost/");
  EXPECT_EQ(firewall_ports_now(), (FirewallPorts{8080, 4433, 443}));
}

// A loopback TCP socket of this process listening on a free port.
struct Listener {
  Listener() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd;
  uint16_t port = 0;
};

// A status address without a port (HTTPS, or a forwarded name) says nothing
// of the web port: it is the one other port the host's process listens on.
TEST(FirewallPortsNow, WithoutAPortInTheStatusAddressTheHostsListenerGivesIt) {
  testing::SettingsEnv env;
  Listener web;
  auto write_status = [&](const std::string& url) {
    Status s;
    s.pid = static_cast<uint32_t>(::getpid());
    s.url = url;
    s.updated = unix_time_s();
    env.write_config("status.json", status_file_text(s));
  };
  // Loopback addresses on ports nothing serves: the /config.json look-up
  // fails at once and the WebTransport port stays the default.
  write_status("https://127.0.0.1/");
  EXPECT_EQ(firewall_ports_now(), (FirewallPorts{web.port, 4433, 443}));
  write_status("http://127.0.0.1/");
  EXPECT_EQ(firewall_ports_now(), (FirewallPorts{web.port, 4433, 0}));
  {
    // Two candidates: which is the web port can't be told, the default stands.
    Listener other;
    EXPECT_EQ(firewall_ports_now(), (FirewallPorts{8080, 4433, 0}));
  }
  // A port in the address still decides alone.
  write_status("http://127.0.0.1:1/");
  EXPECT_EQ(firewall_ports_now(), (FirewallPorts{1, 4433, 0}));
}

}  // namespace
}  // namespace quelt
