// The ports the firewall rule admits, read from a real test host started on
// ports of the test's choosing, as the unelevated side of setup reads them
// and hands them to the elevated helper.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>

#include "host/firewall_rule.h"
#include "run_program.h"
#include "settings/forward_address.h"
#include "settings/test_env.h"
#include "testing/free_port.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

TEST(FirewallPortsOfTheRunningHost, ReachTheHelperAsItsArguments) {
  testing::SettingsEnv env;
  testing::TempDir bin;
  // pkexec stand-in: records its arguments.
  std::ofstream(bin / "pkexec") << "#!/bin/sh\necho \"$*\" >> '" << (bin / "asked").string() << "'\n";
  fs::permissions(bin / "pkexec", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

  const uint16_t http_port = testing::free_port(SOCK_STREAM);
  const uint16_t wt_port = testing::free_port(SOCK_DGRAM);
  testing::Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
                       std::to_string(wt_port), "--log-dir", (env.root() / "logs").string()},
                      {"QUELT_CONFIG_DIR=" + env.config().string(), "QUELT_NO_MENUBAR=1"});
  // Until the host has written its status and answers, the defaults stand.
  FirewallPorts ports;
  ASSERT_TRUE(host.wait_for(
      [&] {
        ports = firewall_ports_now();
        return ports.udp != 4433;
      },
      std::chrono::seconds(60)))
      << "the host's ports were never seen";
  EXPECT_EQ(ports, (FirewallPorts{http_port, wt_port, 0}));

  ASSERT_TRUE(firewall_apply_elevated("/opt/quelt/bin/quelt-host", false));
  EXPECT_EQ(testing::slurp(bin / "asked"), "/opt/quelt/bin/quelt-host --apply-firewall-rule --http-port " +
                                               std::to_string(http_port) + " --wt-port " + std::to_string(wt_port) +
                                               " any\n");
}

// A forwarded app's own origin is opened where the web port is.
TEST(FirewallPortsOfTheRunningHost, TheForwardedAppsPortsComeAlong) {
  testing::SettingsEnv env;
  testing::TempDir bin;
  std::ofstream(bin / "pkexec") << "#!/bin/sh\necho \"$*\" >> '" << (bin / "asked").string() << "'\n";
  fs::permissions(bin / "pkexec", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  const uint16_t app = testing::free_port(SOCK_STREAM);
  env.write_settings("{\"forward_ports\": [" + std::to_string(app) + "]}");

  const uint16_t http_port = testing::free_port(SOCK_STREAM);
  const uint16_t wt_port = testing::free_port(SOCK_DGRAM);
  testing::Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
                       std::to_string(wt_port), "--log-dir", (env.root() / "logs").string()},
                      {"QUELT_CONFIG_DIR=" + env.config().string(), "QUELT_NO_MENUBAR=1"});
  FirewallPorts ports;
  ASSERT_TRUE(host.wait_for(
      [&] {
        ports = firewall_ports_now();
        return ports.udp != 4433;
      },
      std::chrono::seconds(60)))
      << "the host's ports were never seen";
  const uint16_t origin = forward_listen_port(app);
  EXPECT_EQ(ports, (FirewallPorts{http_port, wt_port, 0, {origin}}));

  ASSERT_TRUE(firewall_apply_elevated("/opt/quelt/bin/quelt-host", false));
  EXPECT_EQ(testing::slurp(bin / "asked"), "/opt/quelt/bin/quelt-host --apply-firewall-rule --http-port " +
                                               std::to_string(http_port) + " --wt-port " + std::to_string(wt_port) +
                                               " --forward-port " + std::to_string(origin) + " any\n");
}

}  // namespace
}  // namespace quelt
