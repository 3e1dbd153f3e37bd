// `quelt-host agents` as the owner meets it: the built program on a
// configuration folder of the test's own, a fake tailscale program on PATH,
// the audit chain checked with openssl and basenc from outside, and several
// processes changing the store and the log at once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>

#include "agents/audit.h"
#include "agents/clients.h"
#include "agents/grants.h"
#include "agents/store.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "run_program.h"
#include "secrets/digest.h"
#include "state/status.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using testing::Child;
using testing::Outcome;
using testing::ScopedEnv;
using testing::TempDir;

// A configuration folder and a fake tailscale program for this test alone,
// set for this process (the library calls) and for the children.
class AgentsCli : public ::testing::Test {
 protected:
  AgentsCli()
      : config_("QUELT_CONFIG_DIR", (dir_ / "config").string()),
        machine_("QUELT_POLICY_MACHINE_FILE", (dir_ / "none.json").string()),
        user_("QUELT_POLICY_USER_FILE", (dir_ / "none.json").string()),
        fake_("FAKE_TAILSCALE_DIR", (dir_ / "tailscale").string()),
        path_("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")) {
    std::filesystem::create_directories(dir_ / "tailscale");
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "config");
    const char* src = std::getenv("QUELT_SOURCE_DIR");
    std::filesystem::copy_file(std::filesystem::path(src ? src : ".") / "tests/fakes/tailscale",
                               dir_ / "bin/tailscale");
  }

  Outcome run(std::vector<std::string> args, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    args.insert(args.begin(), "agents");
    return testing::run_to_exit(args, {}, limit);
  }
  std::filesystem::path config() const { return dir_ / "config"; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(config() / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    auto r = read_file(config() / name);
    return r.bytes ? *r.bytes : "";
  }
  void tailscale(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / "tailscale" / name) << text;
  }
  void status_url(const std::string& url) const {
    Status s;
    s.url = url;
    write("status.json", status_file_text(s));
  }

  TempDir dir_;
  ScopedEnv config_, machine_, user_, fake_, path_;
};

// Ages in seconds depend on how fast the machine is: "Ns", with the
// right-alignment of the log's age column taken away.
std::string seconds_as_n(const std::string& text) {
  return std::regex_replace(text, std::regex("(\n|^| ) *\\d+s ago"), "$1Ns ago");
}

oauth::Client client(const std::string& id, const std::string& name, uint64_t created) {
  oauth::Client c;
  c.id = id;
  c.name = name;
  c.auth_method = "client_secret_basic";
  c.registration_hash = "h";
  c.created = created;
  return c;
}

TEST_F(AgentsCli, AFreshFolderAsANewOwnerMeetsIt) {
  auto list = run({});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "No agents can use this computer.\n");
  auto json = run({"--json"});
  EXPECT_EQ(json.out,
            "{\n  \"enabled\": true,\n  \"grants\": [],\n  \"install_requests\": [],\n  \"installed\": []\n}\n");
  auto all = run({"revoke", "all"});
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.out, "Revoked 0 grants.\n");
  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  };
  const Refusal refusals[] = {
      {{"revoke"}, "which grant? `quelt agents` lists them (or `all`)"},
      {{"revoke", "grant_nothing"}, "no live grant grant_nothing"},
      {{"install"}, "which client? `quelt agents` lists those asking"},
      {{"install", "qtc_none"}, "no client qtc_none that can authenticate"},
      {{"uninstall"}, "which client? `quelt agents` lists those installed"},
      {{"uninstall", "qtc_none"}, "client qtc_none isn't installed"},
      {{"public"}, "quelt agents public on|off"},
      {{"public", "maybe"}, "quelt agents public on|off"},
  };
  std::vector<std::unique_ptr<Child>> children;
  for (const auto& r : refusals) {
    auto args = r.args;
    args.insert(args.begin(), "agents");
    children.push_back(std::make_unique<Child>(args));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(children[i]->wait(), 1) << refusals[i].error;
    EXPECT_EQ(children[i]->out(), "");
    EXPECT_NE(children[i]->err().find("Error: " + refusals[i].error + "\n"), std::string::npos) << children[i]->err();
  }
  EXPECT_EQ(run({"log"}).out, "");
  EXPECT_EQ(run({"verify"}).out, "The audit log is intact (0 entries).\n");
  EXPECT_FALSE(std::filesystem::exists(config() / "agents.json"));  // nothing changed, nothing written
}

TEST_F(AgentsCli, InstallListRevokeUninstallAndTheLog) {
  oauth::Store store;
  store.clients = {client("qtc_bot", "Nightly\x1b[31mbot", unix_time_s() - 7200),
                   client("qtc_ask", "Asker", unix_time_s() - 120)};
  store.clients[1].install_requested = true;
  write("agents.json", oauth::agents_store_write_json(store));
  status_url("https://host.tailnet.ts.net:8080//");

  auto install = run({"install", "qtc_bot"});
  EXPECT_EQ(install.code, 0) << install.err;
  EXPECT_EQ(install.out,
            "Nightly\\x1b[31mbot (qtc_bot) can now use this computer unattended: see and use it, no app limits. Its "
            "name is its own claim; Quelt hasn't verified who runs it. Undo: quelt agents uninstall qtc_bot\n");

  // The installed client asks for tokens; a user grant's refresh token comes twice.
  oauth::Client bot = agents_store_load()->clients[0];
  auto issued = grant_for_installed_client(bot, "bot.example", unix_time_s());
  ASSERT_TRUE(issued.ok() && issued->has_value());
  oauth::Grant user;
  user.id = grant_new_id();
  user.client_id = "qtc_user";
  user.client_name = "Helper";
  user.domain = "helper.example";
  user.subject = "user";
  user.scopes = {"computer:view"};
  user.apps = std::vector<std::string>{"Notes"};
  user.approved_by = "one of your devices";
  user.created = user.last_used = unix_time_s();
  auto made = grant_create(user, unix_time_s());
  ASSERT_TRUE(made.ok());

  auto list = run({});
  EXPECT_EQ(list.code, 0) << list.err;
  const std::string app_id = (*issued)->grant.id;
  EXPECT_EQ(seconds_as_n(list.out),
            "Agents on your tailnet connect at https://host.tailnet.ts.net:8080/mcp\n"
            "To let agents outside your tailnet ask (Vercel, claude.ai): quelt agents public on\n" +
                app_id +
                "  Nightly\\x1b[31mbot (bot.example): see and use this computer; approved by installed on this "
                "computer, last used Ns ago\n" +
                made->grant.id +
                "  Helper (helper.example): see this computer, only in Notes; approved by one of "
                "your devices, last used Ns ago\n"
                "Nightly\\x1b[31mbot is installed for unattended use: quelt agents uninstall qtc_bot\n"
                "Asker asks for unattended access (registered 2m ago; name not verified): quelt "
                "agents install qtc_ask\n");

  auto json = run({"--json"});
  EXPECT_NE(
      json.out.find("\"install_requests\": [\n    {\n      \"client_id\": \"qtc_ask\",\n      \"name\": \"Asker\"\n"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"apps\": null"), std::string::npos);
  EXPECT_NE(json.out.find("\"apps\": [\n        \"Notes\"\n      ]"), std::string::npos);

  // The helper's first refresh token, presented again after its rotation.
  auto renewed = grant_refresh(*made->refresh_token, "qtc_user", unix_time_s());
  ASSERT_EQ(renewed->kind, RefreshOutcome::Issued);
  ASSERT_EQ(grant_refresh(*made->refresh_token, "qtc_user", unix_time_s() + 60)->kind, RefreshOutcome::Reused);

  auto log = run({"log"});
  EXPECT_EQ(log.code, 0);
  EXPECT_EQ(seconds_as_n(log.out),
            "Ns ago  Nightly\\x1b[31mbot   granted          see and use this computer\n"
            "Ns ago  Helper               granted          see this computer, only in Notes\n"
            "Ns ago  Helper               revoked          a refresh token was used twice  \u2717\n");
  EXPECT_TRUE(log.out.starts_with(" ")) << log.out;  // ages right-aligned in four columns
  auto log_json = run({"log", "--json"});
  EXPECT_EQ(std::count(log_json.out.begin(), log_json.out.end(), '\n'), 3);
  EXPECT_TRUE(log_json.out.starts_with("{\"at\":"));

  auto uninstall = run({"uninstall", "qtc_bot"});
  EXPECT_EQ(uninstall.out, "qtc_bot can't use this computer unattended any more.\n");
  EXPECT_NE(run({"uninstall", "qtc_bot"}).err.find("Error: client qtc_bot isn't installed"), std::string::npos);
  auto revoke = run({"revoke", "all"});
  EXPECT_EQ(revoke.out, "Revoked 0 grants.\n");  // the helper's grant went with the reuse, the bot's with uninstall
  EXPECT_EQ(run({"verify"}).out, "The audit log is intact (4 entries).\n");
  EXPECT_EQ(run({}).out,
            "Agents on your tailnet connect at https://host.tailnet.ts.net:8080/mcp\n"
            "To let agents outside your tailnet ask (Vercel, claude.ai): quelt agents public on\n"
            "No agents can use this computer.\n"
            "Asker asks for unattended access (registered 2m ago; name not verified): quelt agents install qtc_ask\n");
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos + 1));
    pos = nl + 1;
  }
  return out;
}

TEST_F(AgentsCli, VerifyFindsAChangedOrRemovedLine) {
  oauth::Grant g;
  g.id = "grant_abcdefghijklmn";
  g.domain = "agent.example";
  g.client_name = "Agent \"quoted\" é";
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(agent_audit_append(g, "click", "step " + std::to_string(i), std::nullopt, i != 2));
  const std::string log = read("agent-audit.jsonl");
  auto lines = split_lines(log);
  ASSERT_EQ(lines.size(), 4u);

  // The hash of line 2 recomputed outside the program.
  const std::string& second = lines[1];
  size_t cut = second.rfind(",\"hash\":\"");
  std::ofstream(dir_ / "hashed", std::ios::binary) << second.substr(0, cut) + "}";
  std::string outside = testing::shell_output("openssl dgst -sha256 -binary < " + (dir_ / "hashed").string() +
                                              " | basenc --base64url | tr -d '=\\n'");
  EXPECT_EQ(outside.size(), 43u);
  EXPECT_EQ(second.substr(cut + 9, 43), outside);
  EXPECT_EQ(run({"verify"}).out, "The audit log is intact (4 entries).\n");

  // One character of line 2 altered.
  std::string changed = lines[0] + lines[1] + lines[2] + lines[3];
  changed[lines[0].size() + changed.substr(lines[0].size()).find("step 1") + 5] = '9';
  write("agent-audit.jsonl", changed);
  auto altered = run({"verify"});
  EXPECT_EQ(altered.code, 1);
  EXPECT_NE(altered.err.find("Error: line 2 was changed"), std::string::npos) << altered.err;

  // A middle line removed.
  write("agent-audit.jsonl", lines[0] + lines[1] + lines[3]);
  EXPECT_NE(run({"verify"}).err.find("Error: line 3 doesn't follow the one before"), std::string::npos);

  // The front cut off (a rotated file gone): the chain starts at its first prev.
  write("agent-audit.jsonl", lines[2] + lines[3]);
  EXPECT_EQ(run({"verify"}).out, "The audit log is intact (2 entries).\n");
}

TEST_F(AgentsCli, PublicOnWithTailscaleThatAllowsRefusesOrHangs) {
  status_url("https://host.tailnet.ts.net:8080/");
  tailscale("status.json", R"({"AllowFunnel":{}})");
  auto on = run({"public", "on"});
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(on.out,
            "Agents anywhere can now ask to use this computer at:\n  https://host.tailnet.ts.net:8443/mcp\nEach one "
            "still needs your approval. Stop with: quelt agents public off\n");
  EXPECT_NE(run({}).out.find("Agents anywhere connect at https://host.tailnet.ts.net:8443/mcp\n"), std::string::npos);
  EXPECT_EQ(run({"public", "off"}).out, "Agents can only reach this computer from your tailnet now.\n");
  EXPECT_FALSE(agents_store_load()->is_public);

  tailscale("mode", "refuse");
  auto refused = run({"public", "on"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("Funnel isn't allowed for this machine yet. Allow it here, then run this again:\n  "
                             "https://login.tailscale.com/f/funnel?node=nTEST"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(agents_store_load()->is_public);

  tailscale("mode", "hang");
  auto started = std::chrono::steady_clock::now();
  auto hung = run({"public", "on"}, std::chrono::seconds(60));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(hung.code, 1);
  EXPECT_NE(hung.err.find("Tailscale didn't publish it:\nwaiting for the tailnet"), std::string::npos) << hung.err;
  EXPECT_GE(took, std::chrono::seconds(20));
  EXPECT_LT(took, std::chrono::seconds(45));
  EXPECT_FALSE(agents_store_load()->is_public);

  tailscale("mode", "allow");
  ASSERT_EQ(run({"off"}).out,
            "Agents from other devices are refused until `quelt agents on`, and nothing is published with Funnel. "
            "Grants are kept.\n");
  EXPECT_NE(run({"public", "on"}).err.find("Agents from other devices are off. Turn them on first: quelt agents on"),
            std::string::npos);
  EXPECT_EQ(run({"on"}).out, "Agents can ask to use this computer again.\n");
}

TEST_F(AgentsCli, ProcessesEditingAndAuditingAtOnceLoseNothing) {
  constexpr int kWriters = 4, kRounds = 12;
  std::vector<pid_t> writers;
  for (int p = 0; p < kWriters; ++p) {
    writers.push_back(testing::run_child([p] {
      for (int i = 0; i < kRounds; ++i) {
        oauth::Grant g;
        g.id = "grant_" + std::to_string(p) + "_" + std::to_string(i);
        g.client_id = g.id;
        g.subject = "user";
        g.created = g.last_used = unix_time_s();
        if (!agents_store_edit([&](oauth::Store& s) { s.grants.push_back(g); }).ok()) return 1;
        EXPECT_TRUE(agent_audit_append(g, "granted", "see this computer", std::nullopt, true));
      }
      return 0;
    }));
  }
  // Meanwhile the owner revokes everything a few times from the command line.
  size_t revoked = 0;
  for (int i = 0; i < 3; ++i) {
    auto r = run({"revoke", "all"});
    ASSERT_EQ(r.code, 0) << r.err;
    revoked += std::stoul(r.out.substr(8));
  }
  for (pid_t w : writers) EXPECT_EQ(testing::wait_child(w), 0);
  revoked += *grants_revoke(std::nullopt, "by the owner");
  auto store = agents_store_load();
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->grants.size(), static_cast<size_t>(kWriters * kRounds));
  EXPECT_EQ(revoked, static_cast<size_t>(kWriters * kRounds));
  for (const auto& g : store->grants) EXPECT_TRUE(g.revoked) << g.id;
  const size_t lines = kWriters * kRounds + revoked;
  EXPECT_EQ(run({"verify"}).out, "The audit log is intact (" + std::to_string(lines) + " entries).\n");
}

}  // namespace
}  // namespace quelt
