// The local commands over a configuration folder of the test's own: revoking
// one pass, all of them and none, the connection log as text and JSON, the
// token and its reset, the remote address, a wake-up to a loopback listener,
// and uninstall's Funnel warning.
#include "cli/local_commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "access/passes.h"
#include "access/test_env.h"
#include "base/unique_fd.h"
#include "cli/print_testing.h"
#include "cli/service_commands.h"
#include "secrets/token.h"
#include "state/connlog.h"
#include "state/host_key.h"

namespace quelt::cli {
namespace {

using namespace std::chrono_literals;

TEST(LinkRevoke, OneAllAndNone) {
  testing::AccessEnv env;
  auto a = access_issue_pass(env.store(), 1h, Scope{}, "laptop");
  auto b = access_issue_pass(env.store(), 1h, Scope{}, "phone");
  ASSERT_TRUE(a && b);
  const std::string id_a = access_token_hash(a->token);
  Out out;

  auto none = link_revoke(env.store(), "zzzzzzzz", false, out.print());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no single device matches zzzzzzzz; see quelt link --list");
  EXPECT_TRUE(access_find_pass(env.store(), a->token));

  ASSERT_TRUE(link_revoke(env.store(), id_a.substr(0, 8), true, out.print()));
  EXPECT_EQ(out.text, "{\"revoked\":1}\n");
  EXPECT_FALSE(access_find_pass(env.store(), a->token));
  EXPECT_TRUE(access_find_pass(env.store(), b->token));

  out.text.clear();
  ASSERT_TRUE(link_revoke(env.store(), "", false, out.print()));
  EXPECT_EQ(out.text, "Revoked. 1 device signed in with a magic link lost access; unused links no longer work.\n");
  out.text.clear();
  ASSERT_TRUE(link_revoke(env.store(), "", false, out.print()));
  EXPECT_EQ(out.text, "Revoked. 0 devices signed in with a magic link lost access; unused links no longer work.\n");
  out.text.clear();
  ASSERT_TRUE(link_revoke(env.store(), "", true, out.print()));
  EXPECT_EQ(out.text, "{\"revoked\":0}\n");
}

TEST(LinkRevoke, AnIdMatchingTwoChangesNothing) {
  testing::AccessEnv env;
  auto a = access_issue_pass(env.store(), 1h, Scope{}, "laptop");
  ASSERT_TRUE(a);
  // A second pass under the same id: the typed id then names two devices.
  auto store = nlohmann::json::parse(env.read());
  auto twin = store["passes"][0];
  twin["device"] = "twin";
  store["passes"].push_back(twin);
  env.write(store.dump());
  const std::string before = env.read();
  Out out;
  auto r = link_revoke(env.store(), access_token_hash(a->token).substr(0, 6), false, out.print());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("no single device matches ")) << r.error().message;
  EXPECT_EQ(nlohmann::json::parse(env.read()), nlohmann::json::parse(before));
  EXPECT_EQ(out.text, "");
}

TEST(LogCommand, EmptyTextAndJson) {
  testing::ConfigEnv env;
  Out out;
  ASSERT_TRUE(log_command(20, false, out.print()));
  EXPECT_EQ(out.text, "No connections yet.\n");
  out.text.clear();
  ASSERT_TRUE(log_command(20, true, out.print()));
  EXPECT_EQ(out.text, "{\"connections\":[]}\n");

  ConnectionEntry first{1'700'000'000, 65, "laptop", "token", false, "127.0.0.1", ""};
  ConnectionEntry second{1'700'000'100, 0, "phone", "refused", true, "::1", "wrong token"};
  connlog_append(first);
  connlog_append(second);
  out.text.clear();
  ASSERT_TRUE(log_command(20, false, out.print()));
  EXPECT_EQ(out.text, connlog_format_entry(first) + "\n" + connlog_format_entry(second) + "\n");
  out.text.clear();
  ASSERT_TRUE(log_command(1, true, out.print()));
  EXPECT_EQ(out.text,
            "{\"connections\":[{\"start\":1700000100,\"secs\":0,\"device\":\"phone\",\"how\":\"refused\","
            "\"remote\":true,\"peer\":\"::1\",\"detail\":\"wrong token\"}]}\n");
}

TEST(TokenCommand, SameTwiceThenResetWritesANewOne) {
  testing::ConfigEnv env;
  const auto file = env.config() / "token";
  Out out, notice;
  ASSERT_TRUE(token_command(file, false, out.print(), notice.print()));
  ASSERT_TRUE(token_command(file, false, out.print(), notice.print()));
  ASSERT_EQ(out.text.size(), 66u) << out.text;
  EXPECT_EQ(out.text.substr(0, 33), out.text.substr(33));
  const std::string old_token = out.text.substr(0, 32);
  EXPECT_EQ(notice.text, "");

  out.text.clear();
  ASSERT_TRUE(token_command(file, true, out.print(), notice.print()));
  ASSERT_EQ(out.text.size(), 33u);
  EXPECT_NE(out.text.substr(0, 32), old_token);
  EXPECT_EQ(token_read(file), out.text.substr(0, 32));
  EXPECT_EQ(notice.text, "New token saved. The running host uses it for new connections right away.\n");
}

TEST(TokenCommand, ResetWithoutAFileMakesOne) {
  testing::ConfigEnv env;
  Out out, notice;
  ASSERT_TRUE(token_command(env.config() / "token", true, out.print(), notice.print()));
  EXPECT_EQ(token_read(env.config() / "token").value_or("") + "\n", out.text);
}

TEST(RemoteAddress, TheBaseLosesItsTrailingSlashes) {
  testing::ConfigEnv env;
  testing::ScopedEnv base("QUELT_BASE", "https://relay.test//");
  Out out;
  ASSERT_TRUE(remote_address_command(out.print()));
  auto key = host_key_load_or_create("host-key.pk8");
  ASSERT_TRUE(key);
  EXPECT_EQ(out.text, "https://relay.test/app/#r=" + key->public_b64url() + "\n");
  EXPECT_EQ(key->public_b64url().size(), 87u);
}

TEST(Wake, ThePacketReachesALoopbackListener) {
  testing::ConfigEnv env;
  UniqueFd listener(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  WolDestination to{"127.0.0.1", {ntohs(addr.sin_port)}};
  Out out;
  ASSERT_TRUE(wake_command("AA-bb-cc-dd-ee-0f", env.config() / "peers.json", to, out.print()));
  EXPECT_EQ(out.text, "Sent a wake-up to AA-bb-cc-dd-ee-0f (aa:bb:cc:dd:ee:0f).\n");
  uint8_t packet[200];
  ssize_t n = ::recv(listener.get(), packet, sizeof packet, MSG_DONTWAIT);
  ASSERT_EQ(n, 102);
  EXPECT_EQ(packet[0], 0xff);
  EXPECT_EQ(packet[101], 0x0f);

  auto unknown = wake_command("office", env.config() / "peers.json", to, out.print());
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("no MAC address known for office"), std::string::npos);
}

struct UninstallScript {
  bool published = false;
  bool unpublish_fails = false;
  bool removable = false;
  bool machine_wide = false;
  std::optional<std::string> refused;  // what the check before any change says
  int disabled = 0, unpublished = 0, removed = 0;
  UninstallOps ops() {
    UninstallOps o;
    o.agents_published = [this] { return published; };
    o.agents_unpublish = [this]() -> Result<void> {
      ++unpublished;
      if (unpublish_fails) return make_error("tailscale: funnel not allowed");
      return {};
    };
    o.disable = [this]() -> Result<void> {
      ++disabled;
      return {};
    };
    if (removable) {
      o.remove_everything = [this]() -> Result<void> {
        ++removed;
        return {};
      };
    }
    o.check_everything = [this]() -> Result<void> {
      if (refused) return make_error(*refused);
      return {};
    };
    o.machine_wide = [this] { return machine_wide; };
    return o;
  }
};

TEST(Uninstall, FunnelThatWontStopOnlyWarns) {
  testing::ConfigEnv env;
  Out out, warn;
  UninstallScript quiet;
  ASSERT_TRUE(uninstall_command(false, quiet.ops(), out.print(), warn.print()));
  EXPECT_EQ(warn.text, "");
  EXPECT_EQ(quiet.unpublished, 0);
  EXPECT_EQ(quiet.disabled, 1);
  EXPECT_EQ(out.text,
            "Quelt service removed. To remove the program too: quelt uninstall --everything (your settings in " +
                env.config().string() + " stay).\n")
      << "names no folder of other programs";

  UninstallScript stuck{.published = true, .unpublish_fails = true};
  ASSERT_TRUE(uninstall_command(false, stuck.ops(), out.print(), warn.print()));
  EXPECT_EQ(warn.text,
            "Couldn't stop publishing to agents with Tailscale Funnel (tailscale: funnel not allowed); run: "
            "tailscale funnel --https=8443 off\n");
  EXPECT_EQ(stuck.unpublished, 1);
  EXPECT_EQ(stuck.disabled, 1);
}

TEST(Uninstall, EverythingRefusedBeforeAnyChangeWhereNotBuilt) {
  testing::ConfigEnv env;
  Out out, warn;
  UninstallScript none{.published = true};
  auto r = uninstall_command(true, none.ops(), out.print(), warn.print());
  ASSERT_FALSE(r);
  EXPECT_EQ(none.disabled + none.unpublished, 0);
  UninstallScript all{.removable = true};
  ASSERT_TRUE(uninstall_command(true, all.ops(), out.print(), warn.print()));
  EXPECT_EQ(all.removed, 1);
  EXPECT_EQ(out.text,
            "Quelt is removed. Its settings stay in " + env.config().string() + ", in case you install it again.\n");
}

// A prefix that can't be changed is said before the service is touched;
// beside a machine-wide install only this account's copy goes, its startup
// left to that install; a home that isn't absolute names no settings folder.
TEST(Uninstall, EverythingChecksFirstKeepsToItsOwnCopyAndNamesAnAbsoluteFolder) {
  testing::ConfigEnv env;
  Out out, warn;
  UninstallScript root_owned{.removable = true, .refused = "/opt/quelt belongs to root: run `sudo …`"};
  auto r = uninstall_command(true, root_owned.ops(), out.print(), warn.print());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "/opt/quelt belongs to root: run `sudo …`");
  EXPECT_EQ(root_owned.disabled + root_owned.removed, 0);

  UninstallScript beside{.removable = true, .machine_wide = true};
  ASSERT_TRUE(uninstall_command(true, beside.ops(), out.print(), warn.print()));
  EXPECT_EQ(beside.disabled, 0);
  EXPECT_EQ(beside.removed, 1);
  EXPECT_TRUE(out.text.starts_with("This account's copy of Quelt is removed; the install for everyone stays."))
      << out.text;

  out.text.clear();
  testing::ScopedEnv config("QUELT_CONFIG_DIR", std::nullopt);
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  testing::ScopedEnv home("HOME", ".");
  UninstallScript relative{.removable = true};
  ASSERT_TRUE(uninstall_command(true, relative.ops(), out.print(), warn.print()));
  EXPECT_EQ(out.text, "Quelt is removed. No settings folder is known here (HOME isn't an absolute path).\n");
}

}  // namespace
}  // namespace quelt::cli
