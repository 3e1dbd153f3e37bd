#include "agents/audit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "agents/test_env.h"
#include "json/declare.h"
#include "secrets/digest.h"

namespace quelt {
namespace {

using testing::AgentsEnv;
using json_t = nlohmann::ordered_json;

oauth::Grant grant_named(std::string name) {
  oauth::Grant g;
  g.id = "grant_abcdefghijklmn";
  g.domain = "agent.example";
  g.client_name = std::move(name);
  return g;
}

std::vector<json_t> lines_of(const std::string& text) {
  std::vector<json_t> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    out.push_back(json_t::parse(text.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return out;
}

// A valid chain line made here, beside the program's writer: the compact
// object, then its hash.
std::string chain_line(const std::string& prev, const std::string& detail) {
  std::string text = R"({"at":1,"grant":"g","agent":"a","name":"n","action":"x","detail":")" + detail +
                     R"(","app":null,"ok":true,"prev":")" + prev + "\"}";
  std::string hash = sha256_b64url(text);
  text.pop_back();
  return text + R"(,"hash":")" + hash + "\"}\n";
}

// The hash of a line as chain_line writes it: the 43 characters before `"}`.
std::string last_hash(const std::string& line) { return line.substr(line.size() - 3 - 43, 43); }

// A chained log of exactly `size` bytes whose last line is short.
void write_chain_of_size(const std::filesystem::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string prev;
  size_t written = 0;
  const size_t base = chain_line(std::string(43, 'x'), "").size();
  while (size - written > 20000) {
    size_t detail = std::min<size_t>(60000, size - written - 10000 - base);
    std::string line = chain_line(prev, std::string(detail, 'd'));
    out << line;
    written += line.size();
    prev = last_hash(line);
  }
  std::string line = chain_line(prev, std::string(size - written - base, 'e'));
  ASSERT_EQ(written + line.size(), size);
  out << line;
}

TEST(AgentAudit, ChainedLinesInMemberOrder) {
  AgentsEnv env;
  std::filesystem::create_directories(env.config());
  EXPECT_TRUE(agent_audit_append(grant_named("A"), "granted", "see this computer", std::nullopt, true));
  EXPECT_TRUE(agent_audit_append(grant_named("B"), "click", "clicked", std::string("Notes"), false));
  auto lines = lines_of(env.read("agent-audit.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : lines[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "grant", "agent", "name", "action", "detail", "app", "ok", "prev",
                                            "hash"}));
  EXPECT_EQ(lines[0]["prev"], "");
  EXPECT_TRUE(lines[0]["app"].is_null());
  EXPECT_EQ(lines[1]["prev"], lines[0]["hash"]);
  EXPECT_EQ(lines[1]["app"], "Notes");
  EXPECT_EQ(lines[1]["ok"], false);
  json_t first = lines[0];
  first.erase("hash");
  EXPECT_EQ(sha256_b64url(first.dump()), lines[0]["hash"]);
  struct stat st {};
  ASSERT_EQ(::stat(agent_audit_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(agent_audit_verify()->entries, 2u);
}

TEST(AgentAudit, VerifyTakesMembersInAnyOrder) {
  AgentsEnv env;
  std::string body = R"({"prev":"","at":1,"detail":"caf\u00e9 \u0001"})";
  std::string hashed = R"({"prev":"","at":1,"detail":"café \u0001"})";
  std::string line = R"({"hash":")" + sha256_b64url(hashed) + "\"," + body.substr(1) + "\n";
  env.write("agent-audit.jsonl", line + chain_line(sha256_b64url(hashed), "next"));
  auto verified = agent_audit_verify();
  ASSERT_TRUE(verified.ok()) << verified.message();
  EXPECT_EQ(verified->entries, 2u);
  env.write("agent-audit.jsonl", line + chain_line("other", "next"));
  EXPECT_EQ(agent_audit_verify().message(), "line 2 doesn't follow the one before");
  env.write("agent-audit.jsonl", line + "[1]\n");
  EXPECT_EQ(agent_audit_verify().message(), "line 2 doesn't follow the one before");
  env.write("agent-audit.jsonl", line + "{\n" + chain_line(sha256_b64url(hashed), "next"));
  EXPECT_EQ(agent_audit_verify().message(), "line 2: EOF while parsing an object at line 1 column 1");
  env.write("agent-audit.jsonl", "nope\n" + chain_line("x", "next"));
  EXPECT_EQ(agent_audit_verify().message().rfind("line 1: ", 0), 0u) << "lines count from 1";
}

// A write a crash cut short is named as such, and the chain that starts
// again after it is checked: the last line cut, or one the next writer
// followed with a chain of its own (as append does). A broken line that the
// chain goes on over is still a fault.
TEST(AgentAudit, VerifyNamesACutLineAndChecksOnPastIt) {
  AgentsEnv env;
  env.write("agent-audit.jsonl", chain_line("", "first") + R"({"at":1,"hash":"ab)");
  auto cut_last = agent_audit_verify();
  ASSERT_TRUE(cut_last.ok()) << cut_last.message();
  EXPECT_EQ(cut_last->entries, 1u);
  EXPECT_EQ(cut_last->cut, std::vector<size_t>{2});

  EXPECT_TRUE(agent_audit_append(grant_named("A"), "granted", "", std::nullopt, true));
  EXPECT_TRUE(agent_audit_append(grant_named("A"), "revoked", "", std::nullopt, true));
  auto restarted = agent_audit_verify();
  ASSERT_TRUE(restarted.ok()) << restarted.message();
  EXPECT_EQ(restarted->entries, 3u);
  EXPECT_EQ(restarted->cut, std::vector<size_t>{2});

  // The chain after the cut is checked like any other.
  std::string text = env.read("agent-audit.jsonl");
  const size_t at = text.find("\"revoked\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "\"granted\"");
  env.write("agent-audit.jsonl", text);
  EXPECT_EQ(agent_audit_verify().message(), "line 4 was changed");
}

// The append says it failed, so that a change waiting for it stops.
TEST(AgentAudit, WithoutAConfigurationFolderTheLineFailsAndMakesNone) {
  AgentsEnv env;
  EXPECT_FALSE(agent_audit_append(grant_named("A"), "granted", "", std::nullopt, true));
  EXPECT_FALSE(std::filesystem::exists(env.config()));
}

TEST(AgentAudit, ABrokenOrLongLastLineRestartsTheChain) {
  AgentsEnv env;
  for (const std::string& last : {std::string(R"({"at":1,"hash":"abc)"), chain_line("", std::string(17000, 'z'))}) {
    env.write("agent-audit.jsonl", chain_line("", "first") + last);
    EXPECT_TRUE(agent_audit_append(grant_named("A"), "granted", "", std::nullopt, true));
    std::string text = env.read("agent-audit.jsonl");
    std::string added = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(json_t::parse(added)["prev"], "") << last.size();
  }
}

TEST(AgentAudit, RotatesOnlyPastEightMebibytesAndTheChainRunsOn) {
  for (size_t size : {kAuditRotateBytes, kAuditRotateBytes + 1}) {
    AgentsEnv env;
    std::filesystem::create_directories(env.config());
    env.write("agent-audit.1.jsonl", "an older generation\n");
    write_chain_of_size(agent_audit_path(), size);
    EXPECT_TRUE(agent_audit_append(grant_named("A"), "granted", "", std::nullopt, true));
    bool rotated = size > kAuditRotateBytes;
    auto current = env.read("agent-audit.jsonl");
    if (!rotated) {
      EXPECT_GT(current.size(), size);
      EXPECT_EQ(env.read("agent-audit.1.jsonl"), "an older generation\n");
      continue;
    }
    EXPECT_EQ(std::filesystem::file_size(agent_audit_rotated_path()), size);
    auto lines = lines_of(current);
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : lines[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"at", "action", "prev", "hash"}));
    EXPECT_EQ(lines[0]["action"], "rotated");
    EXPECT_NE(lines[0]["prev"], "");
    EXPECT_EQ(lines[1]["prev"], lines[0]["hash"]);
    auto verified = agent_audit_verify();
    ASSERT_TRUE(verified.ok()) << verified.message();
    EXPECT_GT(verified->entries, 100u);
    // The tail never shows the rotation line.
    auto tail = agent_audit_tail(6);
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_NE(tail[0].text().find("\"granted\""), std::string::npos);
  }
}

TEST(AgentAudit, TailTakesTheLastEntriesFromItsWindow) {
  AgentsEnv env;
  std::string text;
  for (int i = 0; i < 10; ++i) text += R"({"action":"a)" + std::to_string(i) + "\"}\n";
  env.write("agent-audit.jsonl", R"({"at":0,"action":"rotated","prev":"","hash":""})"
                                 "\n" +
                                     text);
  auto tail = agent_audit_tail(6);
  ASSERT_EQ(tail.size(), 6u);
  EXPECT_EQ(tail[0].text(), R"({"action":"a4"})");
  EXPECT_EQ(tail[5].text(), R"({"action":"a9"})");
  // A line that doesn't parse is dropped after the last six are chosen.
  env.write("agent-audit.jsonl", text + "{broken\n");
  EXPECT_EQ(agent_audit_tail(6).size(), 5u);
  // A window starting inside a multi-byte character still gives whole lines.
  std::string wide = "{\"detail\":\"" + std::string(1000, 'x') + "\xc3\xa9\xc3\xa9\"}\n";
  env.write("agent-audit.jsonl", wide + wide.substr(0, 1) + "\"detail\":\"last\"}\n");
  ASSERT_EQ(std::filesystem::file_size(agent_audit_path()) > 1024, true);
  auto one = agent_audit_tail(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text(), R"({"detail":"last"})");
  // No line feed inside the window: nothing.
  env.write("agent-audit.jsonl", std::string(3000, 'x'));
  EXPECT_TRUE(agent_audit_tail(1).empty());
  std::filesystem::remove(agent_audit_path());
  EXPECT_TRUE(agent_audit_tail(6).empty());
}

TEST(AgentAudit, ChainWindowStartingInsideACharacter) {
  AgentsEnv env;
  std::string first = chain_line("", std::string(16370, 'y') + "\xc3\xa9\xc3\xa9\xc3\xa9");
  std::string second = chain_line(last_hash(first), "short");
  env.write("agent-audit.jsonl", first + second);
  // The window's first byte lands inside the first line's characters.
  EXPECT_TRUE(agent_audit_append(grant_named("A"), "granted", "", std::nullopt, true));
  auto lines = lines_of(env.read("agent-audit.jsonl"));
  EXPECT_EQ(lines.back()["prev"], last_hash(second));
}

TEST(AgentAudit, AgeShortText) {
  const std::pair<uint64_t, const char*> cases[] = {{0, "0s"},    {59, "59s"},    {60, "1m"},   {3599, "59m"},
                                                    {3600, "1h"}, {86399, "23h"}, {86400, "1d"}};
  for (const auto& [secs, text] : cases) EXPECT_EQ(age_short_text(secs), text) << secs;
}

TEST(AgentAudit, ForkedWritersNeitherLoseNorInterleaveLines) {
  AgentsEnv env;
  std::filesystem::create_directories(env.config());
  constexpr int kProcesses = 6, kLines = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(testing::run_child([p] {
      for (int i = 0; i < kLines; ++i) {
        EXPECT_TRUE(agent_audit_append(grant_named("writer " + std::to_string(p)), "act", std::string(300, 'a' + p),
                                       std::nullopt, true));
      }
      return 0;
    }));
  }
  for (pid_t c : children) EXPECT_EQ(testing::wait_child(c), 0);
  auto verified = agent_audit_verify();
  ASSERT_TRUE(verified.ok()) << verified.message();
  EXPECT_EQ(verified->entries, static_cast<size_t>(kProcesses * kLines));
  EXPECT_TRUE(verified->cut.empty());
}

}  // namespace
}  // namespace quelt
