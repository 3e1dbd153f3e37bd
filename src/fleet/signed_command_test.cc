#include "fleet/command.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "fleet/assertion.h"
#include "messages/rendezvous.h"
#include "session/passkey_testing.h"
#include "settings/service_base.h"
#include "settings/store.h"
#include "state/host_key.h"
#include "testing/config_env.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

// A pinned passkey: assertions over a command as a browser hands them over.
namespace quelt::fleet_testing {

inline constexpr std::string_view kBase = "http://localhost:8123/";
inline constexpr std::string_view kRpId = "localhost";
inline constexpr std::string_view kOrigin = "http://localhost:8123";

inline std::string sha256(std::string_view bytes) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

struct Passkey {
  session::testing::TestAuthenticator key;
  std::string cred;

  explicit Passkey(std::string id) : cred(std::move(id)) {}

  FleetManager pinned() const { return {cred, base64::encode_url(key.point()), 1}; }

  // What the browser sends back; the parts are open to change before signing.
  struct Parts {
    std::string type = "webauthn.get";
    std::string challenge_of;  // the command text
    std::string origin{kOrigin};
    std::string rp_id{kRpId};
    uint8_t flags = 0x05;
  };
  messages::rendezvous::Assertion sign(const Parts& parts) const {
    using session::testing::TestAuthenticator;
    std::string client =
        TestAuthenticator::client_data(parts.type, base64::encode_url(sha256(parts.challenge_of)), parts.origin);
    std::string auth = TestAuthenticator::auth_data(parts.rp_id, parts.flags, 7);
    return {cred, base64::encode(client), base64::encode(auth), base64::encode(key.sign(auth, client))};
  }
  messages::rendezvous::Assertion sign(std::string_view cmd) const {
    Parts parts;
    parts.challenge_of = std::string(cmd);
    return sign(parts);
  }
};

}  // namespace quelt::fleet_testing

namespace quelt {
namespace {

namespace fs = std::filesystem;
using fleet_testing::kOrigin;
using fleet_testing::kRpId;
using fleet_testing::Passkey;
using Assertion = messages::rendezvous::Assertion;

TEST(FleetSite, RelyingPartyAndOriginFromTheBase) {
  EXPECT_EQ(fleet_rp_id_of("https://fleet.example.org:8443/base/"), "fleet.example.org");
  EXPECT_EQ(fleet_origin_of("https://fleet.example.org:8443/base//"), "https://fleet.example.org:8443/base");
  EXPECT_EQ(fleet_rp_id_of("localhost:99"), "localhost");
  EXPECT_EQ(fleet_rp_id_of("http://127.0.0.1/"), "127.0.0.1");
  testing::ConfigEnv env;
  {
    testing::ScopedEnv base("QUELT_BASE", std::string(fleet_testing::kBase));
    EXPECT_EQ(fleet_rp_id(), kRpId);
    EXPECT_EQ(fleet_origin(), kOrigin);
  }
  // Without the variable: the owner's relay setting, else the built-in base.
  testing::ScopedEnv none("QUELT_BASE", std::nullopt);
  EXPECT_EQ(fleet_origin(), std::string(kServiceBaseDefault));
  env.write_config("settings.json", R"({"relay": "https://relay.example.org/"})");
  EXPECT_EQ(fleet_origin(), "https://relay.example.org");
}

// Each check in its order, with a real key's assertion bent one way.
TEST(FleetAssertion, EachCheckAndItsText) {
  const std::string cmd = R"({"v":1,"action":"report"})";
  Passkey passkey("credential-one");
  Passkey other("credential-two");
  const std::vector<FleetManager> pinned{other.pinned(), passkey.pinned()};
  auto bent = [&](const std::function<void(Passkey::Parts&)>& change) {
    Passkey::Parts parts;
    parts.challenge_of = cmd;
    change(parts);
    return passkey.sign(parts);
  };
  auto good = passkey.sign(cmd);
  struct Case {
    const char* name;
    Assertion assertion;
    std::vector<FleetManager> pinned;
    std::string want;  // empty: verifies
  };
  auto with = [&](const std::function<void(Assertion&)>& change) {
    Assertion a = good;
    change(a);
    return a;
  };
  std::string short_auth = *base64_decode_any(good.authenticatorData);
  short_auth.resize(36);
  FleetManager bad_key = passkey.pinned();
  bad_key.key = "!";
  FleetManager short_key = passkey.pinned();
  short_key.key = base64::encode_url(std::string(64, 'k'));
  const Case cases[] = {
      {"good", good, pinned, ""},
      {"url alphabet, no padding", with([](Assertion& a) {
         for (std::string* s : {&a.clientDataJSON, &a.authenticatorData, &a.signature}) {
           *s = base64::encode_url(*base64_decode_any(*s));
         }
       }),
       pinned, ""},
      {"client data", with([](Assertion& a) { a.clientDataJSON = "*"; }), pinned, "bad clientDataJSON"},
      {"auth data", with([](Assertion& a) { a.authenticatorData = "a b"; }), pinned, "bad authenticatorData"},
      {"signature text", with([](Assertion& a) { a.signature = "%%"; }), pinned, "bad signature"},
      {"not json", with([](Assertion& a) { a.clientDataJSON = base64::encode("{\"type\":"); }), pinned,
       "clientDataJSON isn't JSON: "},
      {"create", bent([](Passkey::Parts& p) { p.type = "webauthn.create"; }), pinned, "not a sign-in assertion"},
      {"other command", bent([&](Passkey::Parts& p) { p.challenge_of = cmd + " "; }), pinned,
       "that passkey signed something else"},
      {"other origin", bent([](Passkey::Parts& p) { p.origin = "http://localhost:8124"; }), pinned,
       "signed for another site"},
      {"short", with([&](Assertion& a) { a.authenticatorData = base64::encode(short_auth); }), pinned,
       "short authenticatorData"},
      {"other rp", bent([](Passkey::Parts& p) { p.rp_id = "127.0.0.1"; }), pinned, "signed for another site"},
      {"present only", bent([](Passkey::Parts& p) { p.flags = 0x01; }), pinned,
       "the passkey wasn't verified by you (fingerprint, face or PIN)"},
      {"verified only", bent([](Passkey::Parts& p) { p.flags = 0x04; }), pinned,
       "the passkey wasn't verified by you (fingerprint, face or PIN)"},
      {"not pinned", good, {other.pinned()}, "that passkey isn't pinned on this computer"},
      {"nothing pinned", good, {}, "that passkey isn't pinned on this computer"},
      {"bad pinned key", good, {bad_key}, "bad pinned key"},
      {"short pinned key", good, {short_key}, "bad pinned key"},
      {"another key's signature", with([&](Assertion& a) { a.signature = other.sign(cmd).signature; }), pinned,
       "bad signature"},
      {"signed by the other, same id", good, {{passkey.cred, other.pinned().key, 1}}, "bad signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = fleet_verify_assertion(cmd, c.assertion, c.pinned, kRpId, kOrigin);
    if (c.want.empty()) {
      EXPECT_TRUE(result) << result.message();
    } else if (c.want.back() == ' ') {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.message().rfind(c.want, 0), 0u) << result.message();
      EXPECT_GT(result.message().size(), c.want.size());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.message(), c.want);
    }
  }
  // No state: the same assertion verifies again.
  EXPECT_TRUE(fleet_verify_assertion(cmd, good, pinned, kRpId, kOrigin));
}

std::atomic<uint64_t> g_now{0};

std::string pinned_json(const std::vector<const Passkey*>& keys) {
  nlohmann::json list = nlohmann::json::array();
  for (const Passkey* k : keys) {
    FleetManager m = k->pinned();
    list.push_back({{"cred", m.cred}, {"key", m.key}, {"added", m.added}});
  }
  return list.dump(2);
}

class FleetCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = unix_time_s();
    ::setenv("QUELT_BASE", std::string(fleet_testing::kBase).c_str(), 1);
    auto key = host_key_load_or_create("host-key.pk8");
    ASSERT_TRUE(key) << key.message();
    auto point = key->public_point();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(point.data(), point.size(), digest);
    host_ = base64::encode_url(std::span<const unsigned char>(digest, 16));
    fs::create_directories(env_.config() / "fleet");
    env_.write_config("fleet/openers.json", pinned_json({&opener_}));
    env_.write_config("fleet/managers.json", pinned_json({&manager_}));
  }
  testing::ScopedEnv base_env_{"QUELT_BASE", std::nullopt};

  struct Cmd {
    std::string action = "open";
    std::optional<std::string> arg = fleet_open_grant_digest("viewer secret");
    std::string nonce = "n-1";
    int64_t exp_after = 300;
    std::optional<std::string> host;  // this computer when empty
    nlohmann::json v = 1;
  };
  std::string text(const Cmd& c) const {
    nlohmann::json j = {{"v", c.v},
                        {"host", c.host.value_or(host_)},
                        {"action", c.action},
                        {"nonce", c.nonce},
                        {"exp", static_cast<int64_t>(g_now.load()) + c.exp_after}};
    if (c.arg) j["arg"] = *c.arg;
    return j.dump();
  }
  FleetCommandOutcome run(const Cmd& c, const Passkey& by) const {
    const std::string cmd = text(c);
    return fleet_run_command(cmd, by.sign(cmd), host_actions_);
  }
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> out;
    for (const std::string& line : fleet_actions_log_tail(1000)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  testing::ConfigEnv env_;
  // This host's grants, on the test's clock.
  std::shared_ptr<FleetOpenGrants> grants_ = std::make_shared<FleetOpenGrants>([] { return g_now.load(); });
  FleetHostActions host_actions_{{}, grants_};
  std::string host_;
  Passkey opener_{"opener-credential"};
  Passkey manager_{"manager-credential"};
};

TEST_F(FleetCommand, OpenLetsTheViewerInOnceAndRefusesTheReplay) {
  auto outcome = run({}, opener_);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(outcome.message, "Let in. Go back to the Quelt app.");
  EXPECT_EQ(outcome.after, FleetAfterStep::kNone);
  EXPECT_FALSE(grants_->take("another viewer"));
  EXPECT_TRUE(grants_->take("viewer secret"));
  EXPECT_FALSE(grants_->take("viewer secret"));

  outcome = run({}, opener_);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "that command was already run");
  EXPECT_EQ(outcome.after, FleetAfterStep::kNone);

  auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["action"], "open");
  EXPECT_EQ(entries[0]["arg"], fleet_open_grant_digest("viewer secret"));
  EXPECT_EQ(entries[0]["passkey"], "opener-c");
  EXPECT_EQ(entries[0]["ok"], true);
  EXPECT_EQ(entries[1]["action"], "refused");
  EXPECT_EQ(entries[1]["arg"], "");
  EXPECT_EQ(entries[1]["ok"], false);
  EXPECT_EQ(entries[1]["message"], "that command was already run");
}

TEST_F(FleetCommand, GrantsLiveTheirTimeAndAreLostWhenTaken) {
  ASSERT_TRUE(run({}, opener_).ok);
  g_now += 180;
  EXPECT_FALSE(grants_->take("viewer secret"));
}

TEST_F(FleetCommand, ExpiryWindow) {
  const struct {
    int64_t after;
    bool ok;
  } cases[] = {{600, true}, {601, false}, {0, false}, {-5, false}, {1, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    Cmd cmd;
    cmd.exp_after = c.after;
    cmd.nonce = "window-" + std::to_string(n++);
    auto outcome = run(cmd, opener_);
    EXPECT_EQ(outcome.ok, c.ok) << outcome.message;
    if (!c.ok) {
      EXPECT_EQ(outcome.message, "that command has expired");
    }
  }
}

TEST_F(FleetCommand, RefusalsInTheirOrder) {
  Cmd exact_cmd;
  exact_cmd.nonce = "exact";
  std::string exact = text(exact_cmd);
  exact.insert(1, "\"pad\":\"" + std::string(1024 - exact.size() - 9, 'x') + "\",");
  ASSERT_EQ(exact.size(), 1024u);
  EXPECT_TRUE(fleet_run_command(exact, opener_.sign(exact), host_actions_).ok);
  std::string over = exact;
  over.insert(over.size() - 1, " ");
  EXPECT_EQ(fleet_run_command(over, opener_.sign(over), host_actions_).message, "command too long");
  EXPECT_EQ(fleet_run_command("[1]", opener_.sign("[1]"), host_actions_).message.rfind("not a command: ", 0), 0u);

  const std::string no_opener =
      "this computer hasn't pinned your passkey. On it, press Add this computer in Quelt (or run quelt account add) "
      "and open the link";
  struct Case {
    const char* name;
    Cmd cmd;
    const Passkey* by;
    std::string want;
  };
  auto with = [](const std::function<void(Cmd&)>& change) {
    Cmd c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"v 2", with([](Cmd& c) { c.v = 2; }), &opener_, "unknown command version"},
      {"v 256", with([](Cmd& c) { c.v = 256; }), &opener_, "not a command: "},
      {"no nonce", with([](Cmd& c) { c.v = "1"; }), &opener_, "not a command: "},
      {"other computer", with([](Cmd& c) { c.host = "AAAAAAAAAAAAAAAAAAAAAA"; }), &opener_,
       "meant for another computer"},
      {"no arg", with([](Cmd& c) { c.arg.reset(); }), &opener_, "bad request"},
      {"short arg", with([](Cmd& c) { c.arg = std::string(39, 'A'); }), &opener_, "bad request"},
      {"long arg", with([](Cmd& c) { c.arg = std::string(65, 'A'); }), &opener_, "bad request"},
      {"arg not base64", with([](Cmd& c) { c.arg = std::string(43, '.'); }), &opener_, "bad request"},
      {"manager sends open", {}, &manager_, "that passkey isn't pinned on this computer"},
      {"opener sends an action", with([](Cmd& c) { c.action = "report"; }), &opener_,
       "that passkey isn't pinned on this computer"},
      {"action by a manager", with([](Cmd& c) { c.action = "reboot"; }), &manager_, "unknown action"},
      {"the action's nonce was used", with([](Cmd& c) { c.action = "restart_quelt"; }), &manager_,
       "that command was already run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = run(c.cmd, *c.by);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.after, FleetAfterStep::kNone);
    if (c.want.back() == ' ') {
      EXPECT_EQ(outcome.message.rfind(c.want, 0), 0u) << outcome.message;
    } else {
      EXPECT_EQ(outcome.message, c.want);
    }
  }

  // The refusals before the action used no nonce: the action above ran with
  // the nonce all of them carried.
  Cmd fresh;
  fresh.nonce = "n-2";
  EXPECT_TRUE(run(fresh, opener_).ok);
  for (const auto& entry : log()) {
    if (entry["ok"] == false) {
      EXPECT_EQ(entry["action"], "refused");
      EXPECT_EQ(entry["arg"], "");
    }
  }

  env_.write_config("fleet/openers.json", "[]");
  fresh.nonce = "n-3";
  EXPECT_EQ(run(fresh, opener_).message, no_opener);
  fs::remove(env_.config() / "fleet/managers.json");
  EXPECT_EQ(run(with([](Cmd& c) { c.action = "report"; }), manager_).message,
            "this computer isn't set up for actions: run quelt fleet manage on it");
}

TEST_F(FleetCommand, OpenSwitchedOffBySettingOrPolicy) {
  const std::string off = "this computer doesn't let your passkey open it (quelt config account-open on)";
  Settings settings = settings_load();
  EXPECT_TRUE(fleet_account_may_open(settings, {}));
  EXPECT_FALSE(fleet_account_may_open(settings, {{"links", "off"}}));
  EXPECT_TRUE(fleet_account_may_open(settings, {{"links", "on"}}));
  settings.account_open_off = true;
  EXPECT_FALSE(fleet_account_may_open(settings, {}));
  ASSERT_TRUE(settings_save(settings));
  EXPECT_EQ(run({}, opener_).message, off);
  settings.account_open_off = false;
  ASSERT_TRUE(settings_save(settings));
  env_.machine_policy(R"({"GuestLinks": 0})");
  EXPECT_EQ(run({}, opener_).message, off);
  env_.machine_policy("{}");
  EXPECT_TRUE(run({}, opener_).ok);
  env_.write_config("fleet/openers.json", "[]");
  EXPECT_FALSE(fleet_account_may_open(settings, {}));
}

TEST_F(FleetCommand, AtMostSixtyFourLiveGrants) {
  for (int i = 0; i < 64; ++i) {
    Cmd c;
    c.nonce = "grant-" + std::to_string(i);
    c.arg = fleet_open_grant_digest("viewer " + std::to_string(i));
    ASSERT_TRUE(run(c, opener_).ok) << i;
    if (i == 0) g_now += 10;
  }
  Cmd next;
  next.nonce = "grant-64";
  EXPECT_EQ(run(next, opener_).message, "too many at once; try again in a few minutes");
  g_now += 171;  // the first grant's 180 s are over, the others' not
  next.nonce = "grant-65";
  EXPECT_TRUE(run(next, opener_).ok);
  EXPECT_FALSE(grants_->take("viewer 0"));
  EXPECT_TRUE(grants_->take("viewer 1"));
}

void age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

TEST_F(FleetCommand, NonceRecord) {
  const fs::path file = env_.config() / "fleet/nonces.json";
  const uint64_t now = g_now;
  env_.write_config("fleet/nonces.json", nlohmann::json::array({{"old", now}, {"live", now + 5}}).dump());
  EXPECT_TRUE(fleet_nonce_check("old", now + 100, now));  // its exp has passed
  EXPECT_EQ(fleet_nonce_check("live", now + 100, now).message(), "that command was already run");
  EXPECT_EQ(nlohmann::json::parse(env_.read("fleet/nonces.json")),
            nlohmann::json::array({{"live", now + 5}, {"old", now + 100}}));
  EXPECT_FALSE(fs::exists(env_.config() / "fleet/nonces.json.tmp"));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const std::string damaged = "this computer's record of commands is damaged; try again in a few minutes";
  for (const char* bad : {"[[\"x\"]]", "{", "[[\"x\", -1]]"}) {
    SCOPED_TRACE(bad);
    env_.write_config("fleet/nonces.json", bad);
    age(file, std::chrono::seconds(10));
    EXPECT_EQ(fleet_nonce_check("new", now + 100, now).message(), damaged);
    Cmd c;
    EXPECT_EQ(run(c, opener_).message, damaged);
    EXPECT_TRUE(grants_->take("viewer secret") == false);
  }
  age(file, std::chrono::minutes(11));
  EXPECT_TRUE(fleet_nonce_check("new", now + 100, now));
  EXPECT_EQ(nlohmann::json::parse(env_.read("fleet/nonces.json")), nlohmann::json::array({{"new", now + 100}}));

  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(fleet_nonce_check("dir", now + 100, now).message().rfind("read this computer's record of commands: ", 0),
            0u);
}

TEST_F(FleetCommand, ARestartIsAnsweredThenDone) {
  Cmd c;
  c.action = "restart_computer";
  auto outcome = run(c, manager_);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(outcome.message, "Restarting the computer; Quelt is back once someone is logged in.");
  EXPECT_EQ(outcome.after, FleetAfterStep::kRestartComputer);
  auto entry = log().back();
  EXPECT_EQ(entry["action"], "restart_computer");
  EXPECT_EQ(entry["passkey"], "manager-");
  EXPECT_EQ(entry["ok"], true);
}

TEST(FleetActions, MessagesAndWhatFollows) {
  testing::ConfigEnv env;
  auto quelt = fleet_run_action("restart_quelt", "");
  ASSERT_TRUE(quelt);
  EXPECT_EQ(quelt->message, "Restarting Quelt; it's back in a few seconds.");
  EXPECT_EQ(quelt->after, FleetAfterStep::kRestartHost);
  EXPECT_EQ(fleet_run_action("Restart_quelt", "").message(), "unknown action");
  const std::string bad_name = "a script name is letters, digits, dots, dashes and underscores";
  const std::string bad_ext = "a script on Linux ends in .sh or .ps1";
  const struct {
    std::string name, want;
  } scripts[] = {
      {"", bad_name},         {".hidden.sh", bad_name},
      {"-x.sh", bad_name},    {"a b.sh", bad_name},
      {"../up.sh", bad_name}, {std::string(62, 'a') + ".sh", bad_name},
      {"clean", bad_ext},     {"clean.cmd", bad_ext},
      {"clean.bat", bad_ext}, {"clean.sh.txt", bad_ext},
  };
  for (const auto& s : scripts) {
    EXPECT_EQ(fleet_run_action("run_script", s.name).message(), s.want) << s.name;
  }
  // Up to 64 bytes and either case of the extension pass the name checks.
  EXPECT_NE(fleet_run_action("run_script", std::string(61, 'a') + ".SH").message(), bad_name);
  EXPECT_NE(fleet_run_action("run_script", "Clean_up-2.PS1").message(), bad_ext);
  EXPECT_EQ(fleet_run_action("run_script", "a.sh").message().rfind("no folder ", 0), 0u);
}

int g_update_starts = 0;
Result<void> g_update_answer;

TEST(FleetActions, TheUpdateInTestModeDoesNothing) {
  if (!test_mode_enabled()) {
    EXPECT_EQ(fleet_run_action("update_quelt", "").message(), "the self-update isn't available in this build");
    const FleetHostActions host{[]() -> Result<void> {
                                  ++g_update_starts;
                                  return g_update_answer;
                                },
                                nullptr};
    auto started = fleet_run_action("update_quelt", "", host);
    ASSERT_TRUE(started) << started.message();
    EXPECT_EQ(started->message, "Updating Quelt; it restarts when it's done.");
    g_update_answer = make_error("An update is already running.");
    EXPECT_EQ(fleet_run_action("update_quelt", "", host).message(), "An update is already running.");
    EXPECT_EQ(g_update_starts, 2);
  }
  const quelt::testing::ScopedTestMode test_mode;
  auto done = fleet_run_action("update_quelt", "");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message, "Updating Quelt (test mode).");
  EXPECT_LE(g_update_starts, 2);  // test mode starts nothing
  EXPECT_EQ(done->after, FleetAfterStep::kNone);
}

TEST(FleetGrantDigest, FortyThreeCharactersOverTheContextLine) {
  const std::string digest = fleet_open_grant_digest("s3cret");
  EXPECT_EQ(digest.size(), 43u);
  EXPECT_EQ(digest, base64::encode_url(fleet_testing::sha256("quelt-open-grant-v1\ns3cret")));
}

}  // namespace
}  // namespace quelt
