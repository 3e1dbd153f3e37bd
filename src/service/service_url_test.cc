#include "service/service_url.h"

#include <gtest/gtest.h>

#include <vector>

#include "settings/test_env.h"
#include "state/host_key.h"

namespace quelt {
namespace {

std::vector<uint8_t> sample_key() {
  std::vector<uint8_t> key(65);
  key[0] = 0x04;
  for (size_t i = 1; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
  return key;
}

TEST(ServiceUrl, PrecedenceOfEnvironmentSettingAndDefault) {
  testing::SettingsEnv env;
  {
    testing::ScopedEnv base("QUELT_BASE", std::nullopt);
    EXPECT_EQ(service_base_url(), kServiceBaseDefault);
    env.write_settings(R"({"relay": "https://relay.example.com"})");
    EXPECT_EQ(service_base_url(), "https://relay.example.com");
  }
  {
    testing::ScopedEnv base("QUELT_BASE", "http://127.0.0.1:9/");
    EXPECT_EQ(service_base_url(), "http://127.0.0.1:9/");
  }
  {
    testing::ScopedEnv base("QUELT_BASE", "\xff\xfe");
    EXPECT_EQ(service_base_url(), kServiceBaseDefault);
  }
  {
    testing::ScopedEnv base("QUELT_BASE", "");
    EXPECT_EQ(service_base_url(), "");
  }
}

TEST(ServiceUrl, AppAndLinkAddresses) {
  testing::SettingsEnv env;
  auto key = sample_key();
  auto id = host_key_id(key);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 87u);
  EXPECT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  testing::ScopedEnv base("QUELT_BASE", "https://relay.example.com//");
  EXPECT_EQ(*remote_app_url(key), "https://relay.example.com/app/#r=" + *id);
  EXPECT_EQ(*remote_link_url(key, "tok+en"), "https://relay.example.com/app/#r=" + *id + "&l=tok+en");

  testing::ScopedEnv slashes("QUELT_BASE", "///");
  EXPECT_EQ(*remote_app_url(key), "/app/#r=" + *id);

  auto host_key = HostKey::generate();
  ASSERT_TRUE(host_key);
  auto point = host_key->public_point();
  EXPECT_EQ(host_key_id(*host_key), *host_key_id(point));
  EXPECT_EQ(host_key_id(*host_key), host_key->public_b64url());
  EXPECT_EQ(remote_link_url(*host_key, "t"), "/app/#r=" + host_key->public_b64url() + "&l=t");

  EXPECT_FALSE(host_key_id(std::vector<uint8_t>(98, 1)));
  EXPECT_TRUE(host_key_id(std::vector<uint8_t>(97, 1)));
}

}  // namespace
}  // namespace quelt
