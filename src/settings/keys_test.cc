#include "settings/keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "agents/store.h"
#include "platform/power.h"
#include "settings/forward_address.h"
#include "settings/rows.h"
#include "settings/side_files.h"
#include "settings/store.h"
#include "settings/test_env.h"
#include "testing/dbus_mock.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::SettingsEnv;

struct KeyCase {
  std::string key;
  std::string value;
  std::string expected;  // what settings_get shows afterwards, or the error text
  bool ok = true;
};

const std::string kOnOff = "expected on or off";
const std::string kUrl = "expected an https:// URL (or http://localhost)";
const std::string kSampleUrl = "expected a URL like https://relay.example.com";
const std::string kPort = " includes a port; choose it with --http-port, --https-port or --wt-port";

TEST(SettingsSet, TableOfValidAndInvalidValues) {
  SettingsEnv env;
  const KeyCase cases[] = {
      {"hevc", "  YES ", "on"},
      {"hevc", "", kOnOff, false},
      {"hevc", "maybe", kOnOff, false},
      {"ask-guests", "TRUE", "on"},
      {"ask-everyone", "1", "on"},
      {"tailnet-members", "No", "off"},
      {"record", "0", "off"},
      {"privacy", "on", "on"},
      {"posture-require-passkey-uv", "true", "on"},
      {"nearby", "off", "off"},
      {"account-open", "yes", "on"},
      {"oidc-scope", "view-only", "view-only"},
      {"oidc-scope", "", "full"},
      {"oidc-scope", "full", "full"},
      {"oidc-scope", "View-Only", "expected full or view-only", false},
      {"recordings-dir", " /media/rec ", "/media/rec"},
      {"name", std::string(50, 'n'), std::string(40, 'n')},
      {"name", "\x01\x02\x1f\x7f", ""},
      {"name", "Front\x01 desk \u0085\u00e9", "Front desk \u00e9"},
      {"accent", "#FF8800", "#ff8800"},
      {"accent", "", ""},
      {"accent", "ff8800", "expected a colour like #ff8800", false},
      {"accent", "#ff880g", "expected a colour like #ff8800", false},
      {"accent", "#ff88000", "expected a colour like #ff8800", false},
      {"relay", "https://relay.example/", "https://relay.example"},
      {"relay", "http://10.0.0.2", kUrl, false},
      {"relay", "http://localhost:8080", "http://localhost:8080"},
      {"relay", "http://localhost.attacker.example", kUrl, false},
      {"relay", "https://user@host", kSampleUrl, false},
      {"relay", "", ""},
      {"oidc-issuer", "https://idp.example.com/", "https://idp.example.com"},
      {"oidc-issuer", "idp.example.com", kUrl, false},
      {"oidc-client-id", "abc-123.apps", "abc-123.apps"},
      {"oidc-client-id", "abc 123", "that doesn't look like a client id", false},
      {"oidc-client-id", "a\u0085bc", "that doesn't look like a client id", false},
      {"oidc-client-id", std::string(513, 'a'), "that doesn't look like a client id", false},
      {"oidc-client-id", std::string(512, 'a'), std::string(512, 'a')},
      {"forward-ports", "3000, +8888 3000", "3000,8888,3000"},
      {"forward-ports", "", ""},
      {"forward-ports", "80,65536", "65536 isn't a port", false},
      {"forward-ports", "80,-1", "-1 isn't a port", false},
      {"forward-ports", "http", "http isn't a port", false},
      // Each app is reached at a port of its own.
      {"forward-ports", "3000,0", "0 isn't a port an app can be on", false},
      {"forward-ports", "35536 55536", "35536 and 55536 would be reached at port 45536 too", false},
      {"forward-ports", "23001,33001", "23001 would be reached at port 33001, which is where app 33001 is", false},
      {"forward-ports", "33001,23001", "23001 would be reached at port 33001, which is where app 33001 is", false},
      {"forward-ports", "65535,55535", "65535 would be reached at port 55535, which is where app 55535 is", false},
      {"forward-ports", "8443", "8443 would be reached at port 18443, the agents' port", false},
      {"forward-ports", "60080,58080 9443", "60080,58080,9443"},
      {"bind", "127.0.0.1, [::1] 127.0.0.1 TailScale", "127.0.0.1,::1,tailscale"},
      {"bind", "", "0.0.0.0"},
      {"bind", "0.0.0.0:8080", "0.0.0.0:8080" + kPort, false},
      {"bind", "[::1]:80", "[::1]:80" + kPort, false},
      {"bind", " , ", "expected an IP address or tailscale", false},
      {"bind", "example.com", "example.com isn't an IP address or tailscale", false},
      {"bind", "1.2.3", "1.2.3 isn't an IP address or tailscale", false},
      {"bind", "01.2.3.4", "01.2.3.4 isn't an IP address or tailscale", false},
      {"bind", "2001:DB8:0:0:0:0:0:1\t::FFFF:1.2.3.4", "2001:db8::1,::ffff:1.2.3.4"},
      {"bind", "2001:db8:0:1:1:1:1:1 0:0:1:0:0:0:1:0", "2001:db8:0:1:1:1:1:1,0:0:1::1:0"},
      {"allowed-hosts", "Desk.Example.com .Example.com *", "desk.example.com,.example.com,*"},
      {"allowed-hosts", "https://desk.example.com",
       "https://desk.example.com isn't a host name; use e.g. desk.example.com or .example.com", false},
      {"allowed-hosts", "a@b", "a@b isn't a host name; use e.g. desk.example.com or .example.com", false},
      {"allowed-origins", "HTTPS://App.Example/ http://localhost:3000", "https://app.example,http://localhost:3000"},
      {"allowed-origins", "*", "*"},
      {"allowed-origins", "https://a/b", "https://a/b isn't an origin; use e.g. https://app.example.com", false},
      {"allowed-origins", "https://", "https: isn't an origin; use e.g. https://app.example.com", false},
      {"allowed-origins", "ftp://a", "ftp://a isn't an origin; use e.g. https://app.example.com", false},
      {"oidc-allow", "Ann@Example.com, @Example.org", "ann@example.com,@example.org"},
      {"oidc-allow", "@example", "@example isn't an email or @domain", false},
      {"oidc-allow", "@a@b.c", "@a@b.c isn't an email or @domain", false},
      {"oidc-allow", "ann.example.com", "ann.example.com isn't an email or @domain", false},
      {"oidc-allow", "ann@example", "ann@example isn't an email or @domain", false},
      {"posture-os", "macOS,Linux", "macos,linux"},
      {"posture-os", "beos", "unknown OS beos; use macos, ios, windows, linux, android, chromeos", false},
      {"posture-tailnet-tags", "Trusted, tag:ci", "tag:trusted,tag:ci"},
      {"posture-min-browser", "+120", "120"},
      {"posture-min-browser", "", "0"},
      {"posture-min-browser", "4294967295", "4294967295"},
      {"posture-min-browser", "-1", "expected a version number like 120", false},
      {"posture-min-browser", "4294967296", "expected a version number like 120", false},
      {"posture-min-browser", "12a", "expected a version number like 120", false},
      {"ldap-url", "ldaps://dir.example.com/", "ldaps://dir.example.com"},
      {"ldap-url", "ldap://", "expected ldaps://host or ldap://host", false},
      {"ldap-url", "ldap:///", "expected ldaps://host or ldap://host", false},
      {"ldap-url", "LDAP://dir", "expected ldaps://host or ldap://host", false},
      {"ldap-url", "ldap://a b", "expected ldaps://host or ldap://host", false},
      {"ldap-user-dn", "uid={user},dc=example", "uid={user},dc=example"},
      {"ldap-user-dn", "uid=x", "the DN needs {user} where the name goes", false},
      {"ldap-user-filter", "(uid={user})", "(uid={user})"},
      {"ldap-user-filter", "uid={user}", "expected a filter like (uid={user})", false},
      {"ldap-base-dn", "dc=example,dc=com", "dc=example,dc=com"},
      {"ldap-bind-dn", "", ""},
      {"ldap-group-attr", "memberOf", "memberOf"},
      {"ldap-group-attr", "member_of", "expected an attribute name like memberOf", false},
      {"colour", "red", "unknown setting colour; see quelt config", false},
      {"Hevc", "on", "unknown setting Hevc; see quelt config", false},
      {"name", "\xff", "that isn't valid UTF-8 text", false},
  };
  for (const auto& c : cases) {
    Settings s;
    s.name = "before";
    Settings before = s;
    auto r = settings_set(s, c.key, c.value);
    ASSERT_EQ(r.ok(), c.ok) << c.key << "=" << c.value << ": " << (r.ok() ? "" : r.message());
    if (c.ok) {
      auto shown = settings_get(s, c.key);
      ASSERT_TRUE(shown.ok());
      EXPECT_EQ(*shown, c.expected) << c.key << "=" << c.value;
    } else {
      EXPECT_EQ(r.message(), c.expected) << c.key << "=" << c.value;
      EXPECT_EQ(s, before) << "a failed set changed the record: " << c.key;
    }
  }
}

// A host told the ports it really listens on (--http-port 41201): an app
// that would be reached at one of them is refused, naming it.
TEST(SettingsSet, ForwardPortsMeetTheRunningHostsOwnPorts) {
  SettingsEnv env;
  forward_own_ports_set({{41201, "the web port"}});
  Settings s;
  auto web = settings_set(s, "forward-ports", "3000,31201");
  ASSERT_FALSE(web);
  EXPECT_EQ(web.message(), "31201 would be reached at port 41201, the web port");
  // WebTransport's port is UDP and isn't among them: an app reached at its number clashes with nothing.
  const auto own = forward_own_ports();
  EXPECT_TRUE(std::none_of(own.begin(), own.end(), [](const OwnPort& o) { return o.port == kDefaultWtPortNumber; }));
  EXPECT_TRUE(settings_set(s, "forward-ports", "3000"));
  forward_own_ports_set({});
  EXPECT_TRUE(settings_set(s, "forward-ports", "31201"));
}

// A list written by hand with one clashing app: only that app is refused.
TEST(SettingsSet, OnlyTheClashingForwardedAppIsRefused) {
  const std::vector<OwnPort> own = {{41201, "the web port"}};
  const std::vector<uint16_t> listed = {23101, 31201, 0};
  EXPECT_EQ(forward_port_clash(23101, listed, own), std::nullopt);
  EXPECT_EQ(forward_port_clash(31201, listed, own), "31201 would be reached at port 41201, the web port");
  EXPECT_EQ(forward_port_clash(0, listed, own), "0 isn't a port an app can be on");
  EXPECT_TRUE(forward_ports_refusal(listed, own)) << "the list as a whole is still refused when set";
}

TEST(SettingsSet, InvertedKeysStoreTheOpposite) {
  SettingsEnv env;
  Settings s;
  ASSERT_TRUE(settings_set(s, "nearby", "off").ok());
  EXPECT_TRUE(s.nearby_off);
  ASSERT_TRUE(settings_set(s, "account-open", "off").ok());
  EXPECT_TRUE(s.account_open_off);
  ASSERT_TRUE(settings_set(s, "oidc-scope", "view-only").ok());
  EXPECT_TRUE(s.oidc_view_only);
  ASSERT_TRUE(settings_set(s, "posture-require-passkey-uv", "on").ok());
  EXPECT_TRUE(s.posture_passkey_uv);
  ASSERT_TRUE(settings_set(s, "name", "  ").ok());
  EXPECT_FALSE(s.name);
}

TEST(SettingKeys, EveryKeyHasHelpAndRules) {
  std::set<std::string_view> seen;
  for (const auto& k : setting_keys()) {
    EXPECT_FALSE(k.help.empty());
    EXPECT_TRUE(seen.insert(k.key).second) << k.key;
    SettingsEnv env;
    EXPECT_TRUE(settings_get(Settings{}, k.key).ok()) << k.key;
  }
  EXPECT_EQ(seen.size(), 36u);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SecretKeys, LiveInOwnerOnlySideFilesAndAreNeverShown) {
  SettingsEnv env;
  Settings s;
  const Settings untouched = s;
  struct Secret {
    std::string key, file;
  };
  for (const Secret& secret :
       {Secret{"oidc-client-secret", "oidc-secret"}, Secret{"ldap-bind-password", "ldap-bind-password"}}) {
    EXPECT_EQ(*settings_get(s, secret.key), "");
    ASSERT_TRUE(settings_set(s, secret.key, "  hunter2 hunter2 \n").ok());
    EXPECT_EQ(env.read(secret.file), "hunter2 hunter2");
    EXPECT_EQ(mode_of(env.config() / secret.file), 0600u);
    EXPECT_EQ(mode_of(env.config()), 0700u);
    EXPECT_EQ(*settings_get(s, secret.key), "(set)");
    ASSERT_TRUE(settings_set(s, secret.key, "").ok());
    EXPECT_FALSE(fs::exists(env.config() / secret.file));
    EXPECT_EQ(*settings_get(s, secret.key), "");
    ASSERT_TRUE(settings_set(s, secret.key, "").ok());  // already gone
  }
  EXPECT_EQ(s, untouched);
  EXPECT_FALSE(fs::exists(env.config() / "settings.json"));
}

TEST(SecretKeys, ScimTokenNewOrChosen) {
  SettingsEnv env;
  Settings s;
  EXPECT_EQ(settings_set(s, "scim-token", "short").message(), "use at least 16 characters, or new");
  EXPECT_EQ(settings_set(s, "scim-token", "sixteen chars xx").message(), "use at least 16 characters, or new");
  EXPECT_FALSE(fs::exists(env.config() / "scim-token"));
  ASSERT_TRUE(settings_set(s, "scim-token", "new").ok());
  std::string token = env.read("scim-token");
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*settings_get(s, "scim-token"), "(set)");
  EXPECT_EQ(mode_of(env.config() / "scim-token"), 0600u);
  EXPECT_EQ(settings_read_scim_token(), token);
  // Only lower-case "new" makes one; "New" is a chosen token, and too short.
  EXPECT_EQ(settings_set(s, "scim-token", "New").message(), "use at least 16 characters, or new");
  EXPECT_EQ(env.read("scim-token"), token);
  ASSERT_TRUE(settings_set(s, "scim-token", " chosen-token-0123456 ").ok());
  EXPECT_EQ(env.read("scim-token"), "chosen-token-0123456");
}

TEST(SideFiles, ReadersTrimAndTurnProblemsIntoAbsent) {
  SettingsEnv env;
  fs::create_directories(env.config());
  EXPECT_FALSE(settings_read_oidc_secret());
  std::ofstream(env.config() / "oidc-secret") << " \n\t";
  EXPECT_FALSE(settings_read_oidc_secret());
  std::ofstream(env.config() / "oidc-secret") << "s3cret\n";
  EXPECT_EQ(settings_read_oidc_secret(), "s3cret");
  std::ofstream(env.config() / "ldap-bind-password", std::ios::binary) << "p\xe4ss";  // Latin-1
  EXPECT_FALSE(settings_read_ldap_bind_password());
  std::ofstream(env.config() / "scim-token.tmp") << "left over";
  ASSERT_TRUE(side_file_write(kScimTokenFile, "0123456789abcdefXYZ").ok());
  EXPECT_EQ(settings_read_scim_token(), "0123456789abcdefXYZ");
}

class FakeLid : public platform::LidPower {
 public:
  Result<void> apply() override {
    ++applied;
    if (fail) return make_error("the power plan can't be changed");
    return {};
  }
  Result<void> restore() override {
    ++restored;
    if (fail) return make_error("the lid action can't be put back");
    return {};
  }
  int applied = 0, restored = 0;
  bool fail = false;
};

TEST(LidAwake, AppliesOnlyOnAChangeAndKeepsTheFieldWhenThatFails) {
  SettingsEnv env;
  FakeLid lid;
  platform::lid_power_override(&lid);
  Settings s;
  ASSERT_TRUE(settings_set(s, "lid-awake", "off").ok());
  EXPECT_EQ(lid.applied + lid.restored, 0);
  ASSERT_TRUE(settings_set(s, "lid-awake", "on").ok());
  EXPECT_TRUE(s.lid_awake);
  ASSERT_TRUE(settings_set(s, "lid-awake", "on").ok());
  EXPECT_EQ(lid.applied, 1);
  lid.fail = true;
  EXPECT_EQ(settings_set(s, "lid-awake", "off").message(), "the lid action can't be put back");
  EXPECT_TRUE(s.lid_awake);
  lid.fail = false;
  ASSERT_TRUE(settings_set(s, "lid-awake", "off").ok());
  EXPECT_FALSE(s.lid_awake);
  lid.fail = true;
  EXPECT_EQ(settings_set(s, "lid-awake", "on").message(), "the power plan can't be changed");
  EXPECT_FALSE(s.lid_awake);
  platform::lid_power_override(nullptr);
}

TEST(LidAwake, AKeptChangeActsAfterTheWriteAndAFailedOneLeavesTheFileAsItWas) {
  SettingsEnv env;
  FakeLid lid;
  platform::lid_power_override(&lid);
  ASSERT_TRUE(settings_update_key("lid-awake", "on").ok());
  EXPECT_EQ(lid.applied, 1);
  EXPECT_TRUE(settings_read_file().lid_awake);
  lid.fail = true;
  EXPECT_EQ(settings_update_key("lid-awake", "off").message(), "the lid action can't be put back");
  EXPECT_TRUE(settings_read_file().lid_awake);
  EXPECT_EQ(lid.restored, 1);
  // A value that fails its check neither writes nor acts.
  EXPECT_FALSE(settings_update_key("lid-awake", "maybe").ok());
  EXPECT_EQ(lid.applied + lid.restored, 2);
  platform::lid_power_override(nullptr);
}

TEST(SettingRows, EveryStoredFieldHasOnePlaceInTheFile) {
  std::set<int> ranks;
  std::set<std::string> names;
  for (const auto* row : settings_rows::setting_file_rows()) {
    EXPECT_TRUE(ranks.insert(row->file.rank).second) << row->key;
    EXPECT_TRUE(names.insert(row->file.name).second) << row->key;
    EXPECT_FALSE(std::holds_alternative<std::monostate>(row->field)) << row->key;
  }
  EXPECT_EQ(ranks.size(), 32u);
  EXPECT_EQ(*ranks.rbegin(), 31);
}

TEST(LidAwake, TurningOnNeedsALid) {
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("upower", "org.freedesktop.UPower", R"({"LidIsPresent": false})"));
  Settings s;
  EXPECT_EQ(settings_set(s, "lid-awake", "on").message(), "this power plan has no lid setting (not a laptop?)");
  EXPECT_FALSE(s.lid_awake);
  ASSERT_TRUE(bus.busctl({"set-property", "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower",
                          "LidIsPresent", "b", "true"})
                  .success());
  ASSERT_TRUE(settings_set(s, "lid-awake", "on").ok());
  EXPECT_TRUE(s.lid_awake);
  // The host's lid thread lets go by itself: turning it off has nothing to put back.
  ASSERT_TRUE(settings_set(s, "lid-awake", "off").ok());
  EXPECT_FALSE(s.lid_awake);
}

TEST(AgentShell, TurningOnAsksTheTerminalPolicy) {
  SettingsEnv env;
  env.machine_policy(R"({"Terminal": "0"})");
  Settings s;
  s.agent_shell = true;
  ASSERT_TRUE(settings_set(s, "agent-shell", "off").ok());
  EXPECT_EQ(settings_set(s, "agent-shell", "on").message(),
            "the owner's terminal in the viewer: turned off by your organization; ask your IT administrator");
  EXPECT_FALSE(s.agent_shell);
  env.machine_policy(R"({"Terminal": "on"})");
  ASSERT_TRUE(settings_set(s, "agent-shell", "on").ok());
  EXPECT_TRUE(s.agent_shell);
}

TEST(AgentsKey, GoesToTheAgentsStoreUnderItsPolicy) {
  SettingsEnv env;
  Settings s;
  const Settings untouched = s;
  EXPECT_EQ(*settings_get(s, "agents"), "on");  // no store yet: agents may ask
  ASSERT_TRUE(settings_set(s, "agents", "off").ok());
  EXPECT_EQ(*settings_get(s, "agents"), "off");
  EXPECT_NE(env.read("agents.json").find("\"enabled\": false"), std::string::npos);
  ASSERT_TRUE(settings_set(s, "agents", "on").ok());
  EXPECT_EQ(*settings_get(s, "agents"), "on");
  EXPECT_EQ(s, untouched);
  EXPECT_NE(env.read("agents.json").find("\"enabled\": true"), std::string::npos);

  env.user_policy(R"({"Agents": 0})");
  EXPECT_EQ(*settings_get(s, "agents"), "off");  // the policy overrides the store
  EXPECT_EQ(settings_set(s, "agents", "yes").message(),
            "AI agents on other devices may ask to use this computer: turned off by your organization; ask your IT "
            "administrator");
  ASSERT_TRUE(settings_set(s, "agents", "off").ok());
  EXPECT_NE(env.read("agents.json").find("\"enabled\": false"), std::string::npos);
}

TEST(AgentsKey, AnUnreadableStoreIsNotOverwritten) {
  SettingsEnv env;
  fs::create_directories(env.config());
  std::ofstream(env.config() / "agents.json") << R"({"enabled": true, "clients": [)";
  Settings s;
  EXPECT_FALSE(settings_set(s, "agents", "off").ok());
  EXPECT_EQ(env.read("agents.json"), R"({"enabled": true, "clients": [)");
  EXPECT_EQ(*settings_get(s, "agents"), "off");  // logged and taken as empty
}

TEST(ListenAddressList, ParsesEntriesAndAllowsAnEmptyList) {
  auto none = parse_listen_address_list({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto joined = parse_listen_address_list({"127.0.0.1,::1", "[::1]", "tailscale"});
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, (std::vector<std::string>{"127.0.0.1", "::1", "tailscale"}));
  EXPECT_EQ(parse_listen_address_list({"1.2.3.4:5"}).message(), "1.2.3.4:5" + kPort);
}

}  // namespace
}  // namespace quelt
