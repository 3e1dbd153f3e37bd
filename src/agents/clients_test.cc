#include "agents/clients.h"

#include <gtest/gtest.h>

#include "agents/audit.h"
#include "agents/store.h"
#include "agents/test_env.h"

namespace quelt {
namespace {

using testing::AgentsEnv;
using testing::audit_texts;
using testing::make_client;

constexpr uint64_t kClientsNow = 1'800'000'000;
constexpr uint64_t kDay = 86400;

TEST(InstalledClients, InstallExchangeReuseExpiryAndUninstall) {
  AgentsEnv env;
  oauth::Store s;
  s.clients = {make_client("qtc_a", kClientsNow), make_client("qtc_pub", kClientsNow, "none")};
  env.write_store(s);
  const oauth::Client client = s.clients[0];

  // Not installed: none, no grant.
  auto before = grant_for_installed_client(client, "agent.example", kClientsNow);
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->has_value());
  EXPECT_TRUE(env.stored().grants.empty());

  // A public client and an unknown id can't be installed.
  EXPECT_FALSE(client_install("qtc_pub")->has_value());
  EXPECT_FALSE(client_install("qtc_nope")->has_value());
  EXPECT_FALSE(env.stored().clients[1].installed);

  auto name = client_install("qtc_a");
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, std::optional<std::string>("Agent qtc_a"));
  auto first = grant_for_installed_client(client, "agent.example", kClientsNow);
  ASSERT_TRUE(first.ok() && first->has_value());
  const IssuedGrant& issued = **first;
  EXPECT_FALSE(issued.refresh_token.has_value());
  EXPECT_EQ(issued.grant.subject, "app");
  EXPECT_EQ(issued.grant.approved_by, "installed on this computer");
  EXPECT_EQ(issued.grant.scopes, (std::vector<std::string>{"computer:view", "computer:use"}));
  auto lines = audit_texts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("action":"granted","detail":"see and use this computer")"), std::string::npos);

  // Ten days later: a new token on the same grant, no audit line.
  auto later = grant_for_installed_client(client, "agent.example", kClientsNow + 10 * kDay);
  ASSERT_TRUE(later.ok() && later->has_value());
  EXPECT_EQ((*later)->grant.id, issued.grant.id);
  EXPECT_NE((*later)->access_token, issued.access_token);
  EXPECT_EQ(audit_texts().size(), 1u);

  // More than 30 idle days: the prune ends the installation.
  auto expired = grant_for_installed_client(client, "agent.example", kClientsNow + 41 * kDay);
  ASSERT_TRUE(expired.ok());
  EXPECT_FALSE(expired->has_value());
  EXPECT_FALSE(env.stored().clients[0].installed);
  EXPECT_TRUE(env.stored().grants.empty());

  // Installed again, then uninstalled: one audit line, the next exchange none.
  ASSERT_TRUE(client_install("qtc_a").ok());
  ASSERT_TRUE(grant_for_installed_client(client, "agent.example", kClientsNow + 42 * kDay)->has_value());
  auto undone = client_uninstall("qtc_a");
  ASSERT_TRUE(undone.ok());
  EXPECT_TRUE(*undone);
  lines = audit_texts();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(R"("action":"revoked","detail":"uninstalled by the owner")"), std::string::npos);
  EXPECT_FALSE(grant_for_installed_client(client, "agent.example", kClientsNow + 42 * kDay)->has_value());
  // Nothing left to undo.
  EXPECT_FALSE(*client_uninstall("qtc_a"));
  EXPECT_EQ(audit_texts().size(), 3u);
}

TEST(InstalledClients, ListsLeaveOutAClientWithBothFlags) {
  oauth::Store s;
  auto asking = make_client("qtc_ask", kClientsNow);
  asking.install_requested = true;
  auto both = make_client("qtc_both", kClientsNow);
  both.install_requested = true;
  both.installed = true;
  s.clients = {asking, both, make_client("qtc_plain", kClientsNow)};
  auto requested = clients_install_requested(s);
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].id, "qtc_ask");
  auto installed = clients_installed(s);
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0].id, "qtc_both");
  EXPECT_EQ(json::to_json(client_listing_json(installed)[0]), R"({"client_id":"qtc_both","name":"Agent qtc_both"})");
}

}  // namespace
}  // namespace quelt
