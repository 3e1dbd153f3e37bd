#include "settings/firewall_scope.h"

#include <gtest/gtest.h>

#include "settings/test_env.h"

namespace quelt {
namespace {

TEST(FirewallScopeFromBind, TheListenAddressesDecide) {
  testing::SettingsEnv env;
  EXPECT_EQ(firewall_scope_from_bind(), FirewallScope::Any);  // no settings.json
  const struct {
    const char* bind;
    std::optional<FirewallScope> scope;
  } cases[] = {
      {R"([])", FirewallScope::Any},
      {R"(["127.0.0.1", "::1"])", FirewallScope::Loopback},
      {R"(["127.0.0.1", "100.101.102.103"])", FirewallScope::Tailscale},
      {R"(["127.0.0.1", "192.168.1.5"])", FirewallScope::Any},
      {R"(["tailscale"])", FirewallScope::Tailscale},
      {R"(["100.101.102.103", "0.0.0.0"])", FirewallScope::Any},
      {R"(["fd7a:115c:a1e0::5", "::ffff:127.0.0.1"])", FirewallScope::Tailscale},
      {R"(["::ffff:127.0.0.2"])", FirewallScope::Loopback},
      {R"(["::"])", FirewallScope::Any},
  };
  for (const auto& c : cases) {
    env.write_settings(std::string(R"({"bind": )") + c.bind + "}");
    EXPECT_EQ(firewall_scope_from_bind(), c.scope) << c.bind;
  }
  env.write_settings("{ not json");
  EXPECT_EQ(firewall_scope_from_bind(), std::nullopt);
}

}  // namespace
}  // namespace quelt
