#include "cli/firewall_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "settings/test_env.h"

namespace quelt::cli {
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
            "/opt/quelt/bin/quelt-host --apply-firewall-rule tailscale\n"
            "/opt/quelt/bin/quelt-host --apply-firewall-rule tailscale\n");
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

}  // namespace
}  // namespace quelt::cli
