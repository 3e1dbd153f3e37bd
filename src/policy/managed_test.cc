#include "policy/managed.h"
#include "testing/log_capture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <map>
#include <sstream>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

using platform::PolicySource;
using platform::PolicyValue;
using testing::ScopedEnv;
using testing::TempDir;

class FakeSource : public PolicySource {
 public:
  FakeSource(std::map<std::string, PolicyValue> v) : values_(std::move(v)) {}
  std::optional<PolicyValue> get(std::string_view name) const override {
    auto it = values_.find(std::string(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, PolicyValue> values_;
};

// Captures what is logged while it lives.
using testing::LogCapture;

const std::string kOff = ": turned off by your organization; ask your IT administrator";

TEST(PolicyRead, AnUnusableMachineValueIsLoggedAndTheUserValueUsed) {
  FakeSource machine({{"AskGuests", PolicyValue::text("maybe")}, {"Clipboard", PolicyValue::number(0)}});
  FakeSource user({{"AskGuests", PolicyValue::number(1)}, {"Clipboard", PolicyValue::number(1)}});
  LogCapture log;
  auto map = policy_read(&machine, &user);
  EXPECT_EQ(map.at("ask-guests"), "on");
  EXPECT_EQ(map.at("clipboard"), "off");  // the machine wins
  EXPECT_NE(log.text().find("warning policy AskGuests: ignoring Text(\"maybe\")"), std::string::npos) << log.text();
  EXPECT_EQ(map.size(), 2u);
}

TEST(PolicyRead, RelayTakesTheCleanedUrlAndIgnoresANumber) {
  FakeSource machine({{"Relay", PolicyValue::number(1)}});
  FakeSource user({{"Relay", PolicyValue::text(" https://relay.example/ ")}});
  LogCapture log;
  auto map = policy_read(&machine, &user);
  EXPECT_EQ(map.at("relay"), "https://relay.example");
  EXPECT_NE(log.text().find("policy Relay: ignoring Number(1)"), std::string::npos) << log.text();
}

TEST(PolicyRead, NoSourcesGiveAnEmptyMapThatAllowsEverything) {
  auto map = policy_read(nullptr, nullptr);
  EXPECT_TRUE(map.empty());
  for (const auto& rule : kPolicyRules) EXPECT_TRUE(policy_require(map, rule.key).ok()) << rule.key;
}

TEST(PolicyRead, MachineFileBeatsUserFile) {
  TempDir dir;
  std::ofstream(dir / "m.json") << R"({"Clipboard": 0, "Terminal": " Off "})";
  std::ofstream(dir / "u.json") << R"({"Clipboard": 1, "Updates": "yes", "FileTransfer": ["x"]})";
  ScopedEnv m("QUELT_POLICY_MACHINE_FILE", (dir / "m.json").string());
  ScopedEnv u("QUELT_POLICY_USER_FILE", (dir / "u.json").string());
  LogCapture log;
  auto map = policy_read_managed();
  EXPECT_EQ(map.at("clipboard"), "off");
  EXPECT_EQ(map.at("terminal"), "off");
  EXPECT_EQ(map.at("updates"), "on");
  EXPECT_FALSE(map.contains("files"));  // another type: absent, no warning
  EXPECT_EQ(log.text(), "");
  auto refused = policy_require(map, "terminal");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "the owner's terminal in the viewer" + kOff);
  EXPECT_TRUE(policy_require(map, "updates").ok());
}

struct NormalizeCase {
  bool text_value;
  PolicyValue value;
  std::optional<std::string> expected;
};

TEST(PolicyNormalize, TableOfValues) {
  const NormalizeCase cases[] = {
      {false, PolicyValue::number(0), "off"},
      {false, PolicyValue::number(7), "on"},
      {false, PolicyValue::text(" TRUE "), "on"},
      {false, PolicyValue::text("No"), "off"},
      {false, PolicyValue::text("1"), "on"},
      {false, PolicyValue::text("0"), "off"},
      {false, PolicyValue::text(""), std::nullopt},
      {false, PolicyValue::text("enabled"), std::nullopt},
      {true, PolicyValue::number(1), std::nullopt},
      {true, PolicyValue::text("  "), std::nullopt},
      {true, PolicyValue::text("https://r.example//"), "https://r.example"},
      {true, PolicyValue::text("ftp://r.example"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy_normalize_value(c.text_value, c.value), c.expected) << c.value.debug();
  }
}

TEST(PolicyRequire, APresentValueOtherThanOnRefusesWithTheDescription) {
  ManagedPolicies map{{"links", "off"}, {"support", "on"}, {"hevc", "off"}};
  EXPECT_EQ(policy_require(map, "links").message(), "guest links (quelt link)" + kOff);
  EXPECT_TRUE(policy_require(map, "support").ok());
  // A key without a table row: its own name stands for the description.
  EXPECT_EQ(policy_require(map, "hevc").message(), "hevc" + kOff);
  EXPECT_TRUE(policy_require(map, "remote").ok());
}

struct UrlCase {
  std::string input;
  std::string expected;  // the cleaned URL, or the error text
  bool ok;
};

TEST(NormalizeHttpsUrl, TableOfUrls) {
  const std::string scheme = "expected an https:// URL (or http://localhost)";
  const std::string sample = "expected a URL like https://relay.example.com";
  const UrlCase cases[] = {
      {"https://relay.example/", "https://relay.example", true},
      {"  https://relay.example:8443/base///  ", "https://relay.example:8443/base", true},
      {"http://localhost:8080", "http://localhost:8080", true},
      {"http://localhost", "http://localhost", true},
      {"http://127.0.0.1/x", "http://127.0.0.1/x", true},
      {"http://10.0.0.2", scheme, false},
      {"http://localhost.attacker.example", scheme, false},
      {"http://localhostevil.example", scheme, false},
      {"http://127.0.0.1.attacker.example", scheme, false},
      {"http://localhost@attacker.example", scheme, false},
      {"HTTPS://relay.example", scheme, false},
      {"relay.example", scheme, false},
      {"https://user@host", sample, false},
      {"https://", scheme, false},  // its slashes go first
      {"https://:443", sample, false},
      {"https://ho_st.example", sample, false},
      {"https://relay.example/a b", sample, false},
      {"https://relay.example/?q", sample, false},
      {"https://relay.example/#f", sample, false},
      {"http://localhost:1/a@b", sample, false},
  };
  for (const auto& c : cases) {
    auto r = normalize_https_url(c.input);
    ASSERT_EQ(r.ok(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? *r : r.message(), c.expected) << c.input;
  }
}

TEST(PolicyCheckSetting, RefusesAnotherValueForAPinnedKey) {
  ManagedPolicies map{{"ask-guests", "off"}, {"relay", "https://r.example"}, {"links", "off"}};
  EXPECT_TRUE(policy_check_setting(map, "ask-guests", "no").ok());
  EXPECT_EQ(policy_check_setting(map, "ask-guests", "on").message(),
            "ask-guests is managed by your organization (it's off); ask your IT administrator");
  EXPECT_EQ(policy_check_setting(map, "ask-guests", "maybe").message(),
            "ask-guests is managed by your organization (it's off); ask your IT administrator");
  EXPECT_TRUE(policy_check_setting(map, "relay", "https://r.example/").ok());
  EXPECT_FALSE(policy_check_setting(map, "relay", "https://other.example").ok());
  EXPECT_TRUE(policy_check_setting(map, "privacy", "on").ok());  // not pinned
  EXPECT_TRUE(policy_check_setting(map, "name", "x").ok());      // no table row
}

}  // namespace
}  // namespace quelt
