#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "fleet/assertion.h"
#include "fleet/command.h"
#include "fleet/fleet.h"
#include "session/passkey_testing.h"
#include "testing/config_env.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using session::testing::TestAuthenticator;

std::string mac_for(std::string_view pin_text, std::string_view first, std::string_view cred, std::string_view key) {
  const std::string pin = *base64_decode_any(pin_text);
  const std::string text =
      std::string(first) + "\n" + *fleet_host_id() + "\n" + std::string(cred) + "\n" + std::string(key);
  unsigned char digest[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), pin.data(), static_cast<int>(pin.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &n);
  return base64::encode(std::string(reinterpret_cast<char*>(digest), n));
}

std::string pin_of(const std::string& link_or_part) { return link_or_part.substr(link_or_part.rfind('.') + 1); }

class FleetEnroll : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(env_.config() / "fleet"); }
  testing::ScopedEnv base_{"QUELT_BASE", "https://svc.test//"};

  testing::ConfigEnv env_;
  TestAuthenticator passkey_;
  const std::string key_ = base64::encode(passkey_.spki());
};

TEST_F(FleetEnroll, AnOpenerFirstThenAManager) {
  auto part = fleet_open_begin();
  ASSERT_TRUE(part) << part.message();
  EXPECT_EQ(*part, *fleet_host_id() + "." + pin_of(*part));
  EXPECT_EQ(pin_of(*part).size(), 22u);
  auto link = fleet_manage_begin();
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, "https://svc.test/computers#manage=" + *fleet_host_id() + "." + pin_of(*link));

  // The opener's proof pins an opener though a manager enrolment is open.
  auto opened = fleet_enroll(key_, "Y3JlZA", mac_for(pin_of(*part), "quelt-open-v1", "Y3JlZA", key_));
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_EQ(*opened, "This passkey can now open this computer.");
  auto openers = fleet_openers_load();
  ASSERT_EQ(openers.size(), 1u);
  EXPECT_EQ(openers[0].key, base64::encode_url(passkey_.point()));
  EXPECT_EQ(env_.read("fleet/openers.json").substr(0, 15), "[\n  {\n    \"cred");
  EXPECT_NE(env_.read("fleet/enroll-open.json"), "<missing>");
  EXPECT_EQ(fleet_managers_count(), 0u);

  // A proof of neither kind, with the manage link open.
  EXPECT_EQ(fleet_enroll(key_, "Y3JlZA", mac_for(pin_of(*part), "quelt-manage-v1", "Y3JlZA", key_)).message(),
            "that wasn't vouched for by this computer's link");
  auto managed = fleet_enroll(key_, "Y3JlZA", mac_for(pin_of(*link), "quelt-manage-v1", "Y3JlZA", key_));
  ASSERT_TRUE(managed) << managed.message();
  EXPECT_EQ(*managed, "This account can now manage this computer.");
  EXPECT_TRUE(fleet_managers_any());
  EXPECT_EQ(env_.read("fleet/enroll.json"), "<missing>");
  // The link pinned one passkey: used again, nothing is open.
  auto again = fleet_enroll(key_, "b3RoZXI", mac_for(pin_of(*link), "quelt-manage-v1", "b3RoZXI", key_));
  EXPECT_EQ(again.message().rfind("no enrollment is open: run quelt fleet manage: ", 0), 0u) << again.message();

  auto log = fleet_actions_log_tail(5);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(json::parse(log[0])["arg"], "open");
  EXPECT_EQ(json::parse(log[1])["message"], "passkey pinned");
}

TEST_F(FleetEnroll, TheManageLinksChecksInOrder) {
  auto link = fleet_manage_begin();
  ASSERT_TRUE(link);
  const std::string pin = pin_of(*link);
  std::string compressed = *base64_decode_any(key_);
  compressed[26] = 0x02;
  const std::string compressed_key = base64::encode(compressed);
  const std::string long_cred(1025, 'A');
  const struct {
    const char* name;
    std::string key, cred, mac, want;
  } cases[] = {
      {"compressed point", compressed_key, "Y3JlZA", mac_for(pin, "quelt-manage-v1", "Y3JlZA", compressed_key),
       "not an ES256 passkey"},
      {"short key", base64::encode(compressed.substr(0, 90)), "Y3JlZA", "", "not an ES256 passkey"},
      {"key not base64", "#", "Y3JlZA", "", "bad key"},
      {"long cred", key_, long_cred, mac_for(pin, "quelt-manage-v1", long_cred, key_), "bad credential id"},
      {"empty cred", key_, "", "", "bad credential id"},
      {"mac not base64", key_, "Y3JlZA", "#", "bad mac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fleet_enroll(c.key, c.cred, c.mac).message(), c.want);
  }
  // A second link makes the first one's proofs worthless.
  ASSERT_TRUE(fleet_manage_begin());
  EXPECT_EQ(fleet_enroll(key_, "Y3JlZA", mac_for(pin, "quelt-manage-v1", "Y3JlZA", key_)).message(),
            "that wasn't vouched for by this computer's link");
  env_.write_config("fleet/enroll.json", json{{"pin", pin}, {"expires", unix_time_s()}}.dump());
  EXPECT_EQ(fleet_enroll(key_, "Y3JlZA", mac_for(pin, "quelt-manage-v1", "Y3JlZA", key_)).message(),
            "that link has expired: run quelt fleet manage again");
  EXPECT_EQ(fleet_managers_count(), 0u);
  EXPECT_TRUE(fleet_actions_log_tail(5).empty());
}

TEST_F(FleetEnroll, FullListsTakeOnlyKnownCredentials) {
  json openers = json::array();
  json managers = json::array();
  for (int i = 0; i < 20; ++i) openers.push_back({{"cred", "c" + std::to_string(i)}, {"key", "k"}, {"added", 1}});
  for (int i = 0; i < 8; ++i) managers.push_back({{"cred", "c" + std::to_string(i)}, {"key", "k"}, {"added", 1}});
  env_.write_config("fleet/openers.json", openers.dump());
  env_.write_config("fleet/managers.json", managers.dump());
  const std::string part = pin_of(*fleet_open_begin());
  EXPECT_EQ(fleet_enroll(key_, "bmV3", mac_for(part, "quelt-open-v1", "bmV3", key_)).message(),
            "as many passkeys as it can hold: quelt account remove first");
  ASSERT_TRUE(fleet_enroll(key_, "c7", mac_for(part, "quelt-open-v1", "c7", key_)));
  auto list = fleet_openers_load();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.back().cred, "c7");
  EXPECT_EQ(list.back().key, base64::encode_url(passkey_.point()));

  const std::string pin = pin_of(*fleet_manage_begin());
  EXPECT_EQ(fleet_enroll(key_, "bmV3", mac_for(pin, "quelt-manage-v1", "bmV3", key_)).message(),
            "as many passkeys as it can hold: quelt fleet manage off first");
  ASSERT_TRUE(fleet_enroll(key_, "c3", mac_for(pin, "quelt-manage-v1", "c3", key_)));
  EXPECT_EQ(fleet_managers_count(), 8u);
}

}  // namespace
}  // namespace quelt
