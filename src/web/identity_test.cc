#include "web/identity.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "settings/test_env.h"
#include "state/host_key.h"
#include "web/config_json.h"

namespace quelt::web {
namespace {

std::string text_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

CertHash sample_hash() {
  CertHash h{};
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(0xA0 + i);
  return h;
}

std::string config_with(const std::optional<CertHash>& hash, const std::optional<std::string>& self,
                        const std::string& tail = ",\"wtPort\":4433") {
  ConfigJsonState s;
  s.wt_port = 4433;
  s.identity = [&](const std::optional<CertHash>&, const std::optional<std::string>&) { return self; };
  std::string body = config_json_body(s, hash);
  if (tail != ",\"wtPort\":4433") {
    auto j = nlohmann::ordered_json::parse(body);
    j.erase("wtPort");
    body = j.dump();
  }
  return body;
}

TEST(HostIdentity, SignedRecordVerifiesAndTiesToTheHash) {
  testing::SettingsEnv env;
  testing::ScopedEnv computer("COMPUTERNAME", "Desk-42");
  CertHash h = sample_hash();
  EXPECT_EQ(identity_signed_text(h),
            "quelt-direct-v1\na0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
  auto self = host_identity_signed(h, std::string("desk.tn7.ts.net"));
  ASSERT_TRUE(self);
  auto j = nlohmann::ordered_json::parse(*self);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "os", "key", "tls", "host", "sig"}));
  EXPECT_EQ(j["id"].get<std::string>().size(), 16u);
  EXPECT_EQ(j["key"].get<std::string>().size(), 87u);
  EXPECT_EQ(j["sig"].get<std::string>().size(), 86u);
  EXPECT_EQ(j["host"], "desk-42");
  EXPECT_EQ(j["tls"], "desk.tn7.ts.net");
  // The key is the direct key's public point, saved in remote/direct-key.pk8.
  auto direct = host_key_load_or_create("direct-key.pk8");
  ASSERT_TRUE(direct);
  EXPECT_EQ(j["key"], direct->public_b64url());

  auto read = host_identity_read(config_with(h, self));
  ASSERT_TRUE(read) << read.message();
  ASSERT_TRUE(read->identity);
  EXPECT_EQ(read->identity->key, j["key"]);
  EXPECT_EQ(read->identity->host.value_or(""), "desk-42");
  EXPECT_EQ(read->wt_port, 4433);

  // Another hash beside the same record: the signature doesn't hold.
  CertHash other = h;
  other[0] ^= 1;
  auto forged = host_identity_read(config_with(other, self));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.message(), "the computer there couldn't prove who it is");

  // Without a hash there is no signature.
  auto unsigned_self = host_identity_signed(std::nullopt, std::nullopt);
  ASSERT_TRUE(unsigned_self);
  auto u = nlohmann::json::parse(*unsigned_self);
  EXPECT_TRUE(u["sig"].is_null());
  EXPECT_TRUE(u["tls"].is_null());
  auto read_unsigned = host_identity_read(config_with(std::nullopt, unsigned_self));
  ASSERT_TRUE(read_unsigned) << read_unsigned.message();
  EXPECT_TRUE(read_unsigned->identity);
}

TEST(HostIdentity, NothingPublishedForSupportOrSigninHost) {
  testing::SettingsEnv env;
  EXPECT_FALSE(host_identity_signed(sample_hash(), std::nullopt, /*signin_host=*/false, /*support=*/true));
  EXPECT_FALSE(host_identity_signed(sample_hash(), std::nullopt, /*signin_host=*/true));
  EXPECT_TRUE(host_identity_signed(sample_hash(), std::nullopt));
}

// The kernel's name is kept between records, and each rename shows in the
// very next one. Renamed in a child's own name space (root only).
TEST(HostIdentity, EachRenameShowsInTheNextRecord) {
  testing::SettingsEnv env;
  testing::ScopedEnv computer("COMPUTERNAME", std::nullopt);
  ASSERT_TRUE(host_identity_signed(sample_hash(), std::nullopt));  // the key made before the fork
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWUTS) != 0) ::_exit(77);
    int step = 1;
    for (std::string name : {"desk-a", "desk-a", "desk-b", "Desk-C", "desk-b"}) {
      if (::sethostname(name.data(), name.size()) != 0) ::_exit(2);
      for (int ask = 0; ask < 2; ++ask, ++step) {
        auto self = host_identity_signed(sample_hash(), std::nullopt);
        if (!self) ::_exit(3);
        auto j = nlohmann::json::parse(*self);
        if (j["name"] != name || j["host"] != text_lower(name)) ::_exit(10 + step);
      }
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no UTS name space here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the failing step";
}

TEST(HostIdentity, HostNameFromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<std::string> host;
  } cases[] = {
      {"  DESK-PC7 ", "desk-pc7"}, {"desk pc", std::nullopt}, {"d\xc3\xa9sk", std::nullopt},
      {"", std::nullopt},          {"a.b-c", "a.b-c"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv computer("COMPUTERNAME", c.value);
    EXPECT_EQ(identity_host_name(), c.host) << c.value;
  }
}

TEST(HostIdentityRead, ReaderRules) {
  auto self = [](const std::string& id, const std::string& name) {
    return std::optional<std::string>(
        "{\"id\":\"" + id + "\",\"name\":\"" + name +
        "\",\"os\":\"linux\",\"key\":\"abc_-9\",\"tls\":\"bad name\",\"host\":\"ok-host\"}");
  };
  // No hash: the signature isn't checked; names are cleaned and cut.
  auto r = host_identity_read(config_with(std::nullopt, self("0123456789abcdef", std::string(70, 'n') + "\\u0007")));
  ASSERT_TRUE(r) << r.message();
  ASSERT_TRUE(r->identity);
  EXPECT_EQ(r->identity->name, std::string(64, 'n'));
  EXPECT_FALSE(r->identity->tls);
  EXPECT_EQ(r->identity->host.value_or(""), "ok-host");

  auto empty_name = host_identity_read(config_with(std::nullopt, self("0123456789abcdef", "  ")));
  ASSERT_TRUE(empty_name);
  EXPECT_EQ(empty_name->identity->name, "Quelt computer");

  for (const char* id : {"0123456", "0123+4567"}) {
    auto no_id = host_identity_read(config_with(sample_hash(), self(id, "x")));
    ASSERT_TRUE(no_id) << id << ": " << no_id.message();  // goes on without an identity
    EXPECT_FALSE(no_id->identity) << id;
  }

  for (int n : {31, 33}) {
    nlohmann::json doc = {{"wtPort", 1}, {"certHash", std::vector<int>(n, 7)}};
    auto bad = host_identity_read(doc.dump());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.message(), "bad certificate hash");
  }
  auto no_port = host_identity_read(config_with(std::nullopt, std::nullopt, "none"));
  ASSERT_FALSE(no_port);
  EXPECT_EQ(no_port.message(), "no wtPort");
  nlohmann::json wide = {{"wtPort", 70000}, {"wtHost", "h.example"}};
  auto low_bits = host_identity_read(wide.dump());
  ASSERT_TRUE(low_bits);
  EXPECT_EQ(low_bits->wt_port, 70000 & 0xFFFF);
  EXPECT_EQ(low_bits->wt_host.value_or(""), "h.example");
}

}  // namespace
}  // namespace quelt::web
