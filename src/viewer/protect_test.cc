// The viewer's secrets at rest against a real keyring daemon on a private
// bus. The key is read once per process, so each step runs in a child
// process of its own, as each viewer would.
#include "viewer/protect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "testing/desktop_bus.h"
#include "viewer/passkey.h"
#include "viewer/prefs.h"

namespace quelt::viewer {
namespace {

constexpr uint64_t kFar = 4'000'000'000;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `body` in a child; true when it returned true.
bool in_child(const std::function<bool()>& body) {
  return testing::wait_child(testing::run_child([&] { return body() ? 0 : 1; })) == 0;
}

struct WithKeyring : ::testing::Test {
  void SetUp() override {
    if (!bus.running()) GTEST_SKIP() << bus.reason();
    keyring.emplace(bus);
    if (!keyring->running()) GTEST_SKIP() << keyring->reason();
  }
  testing::TempDir dir;
  testing::ScopedEnv env{"QUELT_CONFIG_DIR", (dir.path() / "cfg").string()};
  testing::ScopedEnv no_system{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()};
  testing::PrivateBus bus{testing::PrivateBus::Stands::kSession};
  std::optional<testing::KeyringDaemon> keyring;
  std::filesystem::path file() const { return dir.path() / "cfg" / "viewer.json"; }
  nlohmann::json stored() const { return nlohmann::json::parse(slurp(file())); }
};

bool holds(const std::string& host, const std::optional<std::string>& token, const std::optional<std::string>& pass) {
  MachinePrefs p = load_machine_prefs(host);
  std::optional<std::string> got_pass = p.pass ? std::optional(p.pass->first) : std::nullopt;
  return p.token == token && got_pass == pass && load_machine_credential(host) == pass;
}

TEST_F(WithKeyring, CredentialsAreSealedAndSurviveTheKeyringsAbsence) {
  ASSERT_TRUE(in_child([] {
    viewer_prefs_set_token("https://desk:8443", "token-secret");
    viewer_prefs_set_pass("https://desk:8443", "pass-secret", kFar);
    return holds("https://desk:8443", "token-secret", "pass-secret");
  }));
  const std::string text = slurp(file());
  EXPECT_EQ(text.find("token-secret"), std::string::npos);
  EXPECT_EQ(text.find("pass-secret"), std::string::npos);
  const nlohmann::json sealed = stored()["https://desk:8443"];
  const std::string token = sealed["token"], pass = sealed["pass"][0];
  EXPECT_TRUE(token.starts_with("qdp1:")) << token;
  EXPECT_TRUE(pass.starts_with("qdp1:")) << pass;
  EXPECT_EQ(sealed["pass"][1], kFar);

  // Exactly one item, and its key in no file.
  auto items = keyring->secret_tool("search --all application quelt-viewer");
  ASSERT_TRUE(items);
  EXPECT_EQ(std::count(items->begin(), items->end(), '['), 1) << *items;
  auto key_text = keyring->secret_tool("lookup application quelt-viewer folder " + (dir.path() / "cfg").string());
  ASSERT_TRUE(key_text);
  ASSERT_EQ(key_text->size(), 43u) << *key_text;
  auto key = base64::decode_url(*key_text);
  ASSERT_TRUE(key);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "cfg")) {
    if (!entry.is_regular_file()) continue;
    const std::string content = slurp(entry.path());
    EXPECT_EQ(content.find(*key_text), std::string::npos) << entry.path();
    EXPECT_EQ(content.find(*key), std::string::npos) << entry.path();
  }

  // A second process reads them.
  EXPECT_TRUE(in_child([] { return holds("https://desk:8443", "token-secret", "pass-secret"); }));

  // Without the keyring they read as absent and stay, byte for byte,
  // through changes of the entry's other fields.
  keyring->stop();
  EXPECT_TRUE(in_child([] {
    if (!holds("https://desk:8443", std::nullopt, std::nullopt)) return false;
    viewer_prefs_set_volume("https://desk:8443", 0.25f);
    viewer_prefs_set_flag("https://desk:8443", PrefFlag::kSwap, false);
    return load_machine_prefs("https://desk:8443").volume == 0.25f;
  }));
  EXPECT_EQ(stored()["https://desk:8443"]["token"], token);
  EXPECT_EQ(stored()["https://desk:8443"]["pass"][0], pass);

  // Back with the keyring.
  ASSERT_TRUE(keyring->start());
  EXPECT_TRUE(in_child([] { return holds("https://desk:8443", "token-secret", "pass-secret"); }));
}

TEST_F(WithKeyring, PlainValuesAreUsedAndSealedAtTheirEntrysNextChange) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << R"({"old":{"pass":["plain-pass",4000000000],"token":"plain-token"},"other":{"token":"t2"}})";
  EXPECT_TRUE(in_child([] { return holds("old", "plain-token", "plain-pass"); }));
  EXPECT_EQ(stored()["old"]["token"], "plain-token");  // reading changes nothing
  EXPECT_TRUE(in_child([] {
    viewer_prefs_set_flag("old", PrefFlag::kAudio, false);
    return holds("old", "plain-token", "plain-pass");
  }));
  EXPECT_TRUE(stored()["old"]["token"].get<std::string>().starts_with("qdp1:"));
  EXPECT_TRUE(stored()["old"]["pass"][0].get<std::string>().starts_with("qdp1:"));
  EXPECT_EQ(stored()["other"]["token"], "t2");  // another entry waits for its own change
}

TEST_F(WithKeyring, AReplacedKeyLeavesValuesUnreadableUntilSetAgain) {
  ASSERT_TRUE(in_child([] {
    viewer_prefs_set_token("h", "first");
    return holds("h", "first", std::nullopt);
  }));
  const std::string sealed = stored()["h"]["token"];
  ASSERT_TRUE(keyring->secret_tool("clear application quelt-viewer folder " + (dir.path() / "cfg").string()));
  EXPECT_TRUE(in_child([] {
    if (!holds("h", std::nullopt, std::nullopt)) return false;
    viewer_prefs_set_volume("h", 0.5f);
    return true;
  }));
  EXPECT_EQ(stored()["h"]["token"], sealed);
  EXPECT_TRUE(in_child([] {
    viewer_prefs_set_token("h", "second");
    return holds("h", "second", std::nullopt);
  }));
  EXPECT_NE(stored()["h"]["token"], sealed);
}

TEST_F(WithKeyring, PasskeyKeysAreSealed) {
  const std::atomic<bool> kept{false};
  messages::Challenge create;
  create.mode = "create";
  create.challenge = "Y2g";
  std::string id;
  // The id travels back through a file the child writes.
  const auto id_file = dir.path() / "id";
  ASSERT_TRUE(in_child([&] {
    auto made = passkey_answer("https://desk:8443", "desk", create, kept);
    if (!made) return false;
    std::ofstream(id_file) << made->id;
    return true;
  }));
  id = slurp(id_file);
  const auto pk8 = viewer_passkeys_dir() / (id + ".pk8");
  const std::string content = slurp(pk8);
  EXPECT_EQ(content.substr(0, 4), "QDP1");
  messages::Challenge get;
  get.mode = "get";
  get.challenge = "Z2V0";
  get.credential = id;
  EXPECT_TRUE(in_child([&] { return static_cast<bool>(passkey_answer("https://desk:8443", "desk", get, kept)); }));

  keyring->stop();
  EXPECT_TRUE(in_child([&] {
    auto r = passkey_answer("https://desk:8443", "desk", get, kept);
    return !r && r.message() == "bad key";
  }));
  EXPECT_EQ(slurp(pk8), content);
  EXPECT_EQ(slurp(viewer_passkeys_dir() / (id + ".count")), "1");  // not counted

  // A plain PKCS#8 document is still accepted.
  ASSERT_TRUE(keyring->start());
  const auto plain_id = std::string("cGxhaW4ta2V5LWlkLTAwMQ");
  const auto plain = viewer_passkeys_dir() / (plain_id + ".pk8");
  ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 | "
                         "openssl pkcs8 -topk8 -nocrypt -outform DER -out '" +
                         plain.string() + "'")
                            .c_str()),
            0);
  get.credential = plain_id;
  EXPECT_TRUE(in_child([&] { return static_cast<bool>(passkey_answer("https://desk:8443", "desk", get, kept)); }));
  EXPECT_EQ(slurp(plain).substr(0, 4).find("QDP1"), std::string::npos);
}

}  // namespace
}  // namespace quelt::viewer
