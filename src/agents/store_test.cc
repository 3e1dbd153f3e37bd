#include "agents/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "agents/audit.h"
#include "agents/test_env.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using testing::AgentsEnv;
using testing::make_client;
using testing::make_grant;

constexpr uint64_t kNow = 1'800'000'000;

size_t audit_lines() {
  auto r = read_file(agent_audit_path());
  if (!r.bytes) return 0;
  return static_cast<size_t>(std::count(r.bytes->begin(), r.bytes->end(), '\n'));
}

TEST(AgentsStore, AnEditThatChangesNothingCreatesTheLockButNoStore) {
  AgentsEnv env;
  auto r = agents_store_edit([](oauth::Store&) {});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(std::filesystem::exists(env.config() / "agents.lock"));
  EXPECT_FALSE(std::filesystem::exists(env.store()));
  struct stat st {};
  ASSERT_EQ(::stat((env.config() / "agents.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AgentsStore, WritesThroughTheTemporaryFileOnlyOnChange) {
  AgentsEnv env;
  ASSERT_TRUE(agents_store_edit([](oauth::Store& s) { s.is_public = true; }).ok());
  std::string text = env.read();
  EXPECT_EQ(text.back(), '}');
  EXPECT_TRUE(text.starts_with("{\n  \"enabled\": true,\n  \"public\": true,"));
  struct stat st {};
  ASSERT_EQ(::stat(env.store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ino_t before = env.inode();
  ASSERT_TRUE(agents_store_edit([](oauth::Store& s) { s.is_public = true; }).ok());
  EXPECT_EQ(env.inode(), before);  // same JSON: not rewritten
  EXPECT_FALSE(std::filesystem::exists(env.config() / "agents.json.tmp"));
}

TEST(AgentsStore, ADamagedStoreIsNeverOverwrittenAndReadsAsOff) {
  AgentsEnv env;
  const std::string damaged = R"({"enabled": true, "clients": [)";
  env.write("agents.json", damaged);
  bool ran = false;
  auto r = agents_store_edit([&](oauth::Store& s) {
    ran = true;
    s.enabled = false;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), env.store().string() + " is damaged; move it aside to start over");
  EXPECT_FALSE(ran);
  EXPECT_EQ(env.read(), damaged);
  auto seen = agents_store_load_with_policy();
  EXPECT_FALSE(seen.enabled);
  EXPECT_FALSE(seen.is_public);
  EXPECT_FALSE(grants_revoke(std::nullopt, "by the owner").ok());
  EXPECT_EQ(env.read(), damaged);
}

TEST(AgentsStore, AnUnreadableFileIsReportedOnceNotAtEveryRead) {
  AgentsEnv env;
  ::quelt::testing::LogCapture log;
  auto count = [&] {
    const std::string text = log.text();
    size_t n = 0;
    for (size_t at = text.find("can't read"); at != std::string::npos; at = text.find("can't read", at + 1)) ++n;
    return n;
  };
  env.write("agents.json", "{not json");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(agents_store_load_with_policy().enabled);
  EXPECT_EQ(count(), 1u);
  env.write_store(oauth::Store{});
  EXPECT_TRUE(agents_store_load_with_policy().enabled);
  env.write("agents.json", "{not json");
  (void)agents_store_load_with_policy();
  EXPECT_EQ(count(), 2u);  // readable in between: told again
}

TEST(AgentsStore, ReadersSeeTheManagedPolicyOverTheFile) {
  AgentsEnv env;
  EXPECT_TRUE(agents_store_load_with_policy().enabled);  // no file: enabled
  env.user_policy(R"({"Agents": "off"})");
  EXPECT_FALSE(agents_store_load_with_policy().enabled);
  oauth::Store off;
  off.enabled = false;
  env.write_store(off);
  env.user_policy(R"({"Agents": "on"})");
  EXPECT_TRUE(agents_store_load_with_policy().enabled);
  // Edits start from the file, not the policy's view.
  ASSERT_TRUE(agents_store_edit([](oauth::Store& s) { s.is_public = true; }).ok());
  EXPECT_FALSE(env.stored().enabled);
}

TEST(AgentsStore, EvictionAt199And200Clients) {
  AgentsEnv env;
  struct Case {
    size_t clients;
    uint64_t first_created;  // the first client's age decides
    bool first_named_by_revoked_grant;
    bool added;
    bool first_gone;
  };
  const Case cases[] = {
      {199, kNow, false, true, false},          // room without eviction
      {200, kNow - 3601, false, true, true},    // old, unnamed: evicted
      {200, kNow - 3600, false, false, false},  // exactly 3600 s: stays, full
      {200, kNow - 9999, true, false, false},   // named by a revoked grant: stays
  };
  for (const auto& c : cases) {
    oauth::Store s;
    for (size_t i = 0; i < c.clients; ++i) {
      s.clients.push_back(make_client("qtc_" + std::to_string(i), i == 0 ? c.first_created : kNow));
    }
    if (c.first_named_by_revoked_grant) {
      auto g = make_grant("grant_a", "qtc_0", "user", kNow);
      grant_drop_tokens(g);
      s.grants.push_back(g);
    }
    env.write_store(s);
    ino_t before = env.inode();
    auto added = agents_store_add_client(make_client("qtc_new", kNow), kNow);
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(*added, c.added) << c.clients << " " << c.first_created;
    auto after = env.stored();
    EXPECT_EQ(after.clients.front().id != "qtc_0", c.first_gone);
    if (c.added) {
      EXPECT_EQ(after.clients.back().id, "qtc_new");
      EXPECT_LE(after.clients.size(), 200u);
    } else {
      EXPECT_EQ(env.inode(), before);
    }
  }
}

TEST(AgentsStore, InstallRequestIsNewOnlyOnce) {
  AgentsEnv env;
  auto request = make_client("https://agent.example/meta.json", kNow);
  request.install_requested = true;
  request.grant_types = {"client_credentials"};
  auto first = agents_store_request_install(request, request.id, kNow);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  ino_t before = env.inode();
  auto second = agents_store_request_install(request, request.id, kNow);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(env.inode(), before);
  EXPECT_EQ(env.stored().clients.size(), 1u);
}

TEST(AgentsStore, RevokeOneOrAllWithAuditLinesAndInstallations) {
  AgentsEnv env;
  oauth::Store s;
  auto app_client = make_client("qtc_app", kNow);
  app_client.installed = true;
  auto other = make_client("qtc_other", kNow);
  other.installed = true;
  s.clients = {app_client, other};
  auto user = make_grant("grant_user", "qtc_user", "user", kNow);
  user.refresh = "r";
  user.retired = {"old"};
  user.access = {{"a", kNow + 600}};
  auto app = make_grant("grant_app", "qtc_app", "app", kNow);
  s.grants = {user, app};
  env.write_store(s);

  // An unknown id: nothing written, nothing audited.
  ino_t before = env.inode();
  auto none = grants_revoke(std::string("grant_nope"), "by the owner");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(env.inode(), before);
  EXPECT_EQ(audit_lines(), 0u);

  // A user grant: revoked, keeps its retired hashes, no client changes.
  auto one = grants_revoke(std::string("grant_user"), "by the owner");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, 1u);
  auto after = env.stored();
  EXPECT_TRUE(after.grants[0].revoked);
  EXPECT_FALSE(after.grants[0].refresh.has_value());
  EXPECT_TRUE(after.grants[0].access.empty());
  EXPECT_EQ(after.grants[0].retired, std::vector<std::string>{"old"});
  EXPECT_TRUE(after.clients[0].installed);
  EXPECT_EQ(audit_lines(), 1u);
  // Revoked already: not again.
  EXPECT_EQ(*grants_revoke(std::string("grant_user"), "by the owner"), 0u);
  EXPECT_EQ(audit_lines(), 1u);

  // An app grant ends its client's installation.
  EXPECT_EQ(*grants_revoke(std::string("grant_app"), "by the owner"), 1u);
  after = env.stored();
  EXPECT_FALSE(after.clients[0].installed);
  EXPECT_TRUE(after.clients[1].installed);

  // All, with no live grant left, still ends every installation.
  EXPECT_EQ(*grants_revoke(std::nullopt, "by the owner"), 0u);
  EXPECT_FALSE(env.stored().clients[1].installed);
  EXPECT_EQ(audit_lines(), 2u);
  auto tail = agent_audit_tail(6);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_NE(tail[0].text().find(R"("grant":"grant_user")"), std::string::npos);
  EXPECT_NE(tail[0].text().find(R"("action":"revoked","detail":"by the owner","app":null,"ok":true)"),
            std::string::npos);
}

TEST(AgentsStore, ConcurrentEditsFromManyProcessesLoseNothing) {
  AgentsEnv env;
  constexpr int kProcesses = 6, kEdits = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(testing::run_child([p] {
      for (int i = 0; i < kEdits; ++i) {
        auto g = make_grant("grant_" + std::to_string(p) + "_" + std::to_string(i), "c", "user", kNow);
        if (!agents_store_edit([&](oauth::Store& s) { s.grants.push_back(g); }).ok()) return 1;
      }
      return 0;
    }));
  }
  for (pid_t c : children) EXPECT_EQ(testing::wait_child(c), 0);
  EXPECT_EQ(env.stored().grants.size(), static_cast<size_t>(kProcesses * kEdits));
}

// Killed at any moment of a revocation of twenty grants, the store never
// holds a revoked grant whose line the audit log lacks, and the log still
// verifies (a line the kill cut short is named, not a fault).
TEST(AgentsStore, AKilledRevocationLeavesNoChangeWithoutItsLine) {
  for (int round = 0; round < 40; ++round) {
    AgentsEnv env;
    oauth::Store s;
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i);
      s.grants.push_back(make_grant("grant_" + n, "qtc_" + n, "user", kNow));
    }
    env.write_store(s);
    const pid_t child = testing::run_child([] { return grants_revoke(std::nullopt, "by the owner") ? 0 : 1; });
    std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
    ::kill(child, SIGKILL);
    (void)testing::wait_child(child);
    std::set<std::string> lined;
    const std::string log = env.read("agent-audit.jsonl");
    for (size_t at = 0; at < log.size();) {
      const size_t end = std::min(log.find('\n', at), log.size());
      auto line = nlohmann::json::parse(log.substr(at, end - at), nullptr, false);
      if (line.is_object() && line.value("action", "") == "revoked") lined.insert(line.value("grant", ""));
      at = end + 1;
    }
    for (const auto& g : env.stored().grants) {
      if (g.revoked) {
        EXPECT_TRUE(lined.count(g.id)) << "round " << round << ": " << g.id << " revoked without its line";
      }
    }
    auto verified = agent_audit_verify();
    EXPECT_TRUE(verified.ok()) << "round " << round << ": " << verified.message();
  }
}

// The line goes first: with the audit log unwritable the revocation isn't
// made, and says why.
TEST(AgentsStore, AChangeWhoseLineCantBeWrittenIsNotMade) {
  AgentsEnv env;
  oauth::Store s;
  s.grants = {make_grant("grant_a", "qtc_a", "user", kNow)};
  env.write_store(s);
  std::filesystem::create_directories(agent_audit_path());  // no line can be appended to a folder
  testing::LogCapture log;
  auto r = grants_revoke(std::string("grant_a"), "by the owner");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("the agents' audit log couldn't be written"), std::string::npos) << r.message();
  EXPECT_NE(r.message().find("so nothing was changed"), std::string::npos) << r.message();
  EXPECT_FALSE(env.stored().grants[0].revoked);
  EXPECT_NE(log.text().find("agents: audit log:"), std::string::npos) << log.text();
}

// A stop between a grant's line and the store's write leaves a line of a
// change not made: the next edit, or the next start, follows it with a line
// that says so, once, and the chain still verifies.
TEST(AgentsStore, ALineWhoseChangeWasCutOffIsSettledOnce) {
  for (const bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "at the start" : "at the next edit");
    AgentsEnv env;
    oauth::Store s;
    s.grants = {make_grant("grant_kept", "qtc_kept", "user", kNow)};
    env.write_store(s);
    // As a killed revocation leaves it.
    ASSERT_TRUE(agent_audit_append(s.grants[0], "revoked", "by the owner", std::nullopt, true));
    for (int i = 0; i < 2; ++i) {
      if (at_start) {
        agents_store_settle_at_start();
      } else {
        ASSERT_TRUE(agents_store_edit([](oauth::Store& x) { x.is_public = !x.is_public; }).ok());
      }
    }
    const auto tail = agent_audit_tail(10);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_NE(tail[1].text().find(R"("grant":"grant_kept")"), std::string::npos) << tail[1].text();
    EXPECT_NE(tail[1].text().find(R"("action":"not done","detail":"the revoked line above wasn't carried out)"),
              std::string::npos)
        << tail[1].text();
    EXPECT_NE(tail[1].text().find("the grant is still active"), std::string::npos) << tail[1].text();
    EXPECT_FALSE(env.stored().grants[0].revoked);
    auto verified = agent_audit_verify();
    ASSERT_TRUE(verified.ok()) << verified.message();
    EXPECT_EQ(verified->entries, 2u);
  }
}

}  // namespace
}  // namespace quelt
