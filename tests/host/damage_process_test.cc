// A test host whose files are damaged, blank or written by hand, from the
// outside: no damage opens a door, and the owner is told what to repair.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "run_program.h"
#include "test_host.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "visit.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kScimToken = "scim-test-token-0123456789abcdef";

// A SCIM request as the identity provider sends it.
testing::Answer scim(const testing::AdminHost& host, const std::string& method, const std::string& path,
                     const std::string& body = "") {
  std::vector<std::string> args = {path, "-X", method, "-H", std::string("Authorization: Bearer ") + kScimToken};
  if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/scim+json", "--data-binary", body});
  return host.curl(args);
}

// A provider's changes never start over from a damaged or blank directory:
// under a running host they answer 500 and the file stays; removed, the
// directory starts anew.
TEST(HostWithDamage, ADamagedOrBlankDirectoryRefusesChangesUntilRepairedOrRemoved) {
  testing::AdminHost host;
  std::ofstream(host.config() / "scim-token") << kScimToken;
  ASSERT_NO_FATAL_FAILURE(host.start());
  ASSERT_EQ(scim(host, "POST", "/scim/v2/Users", R"({"userName":"ann","active":false})").status, 201) << host.log();
  const fs::path file = host.config() / "directory.json";
  const std::string whole = testing::slurp(file);
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("\n")}) {
    std::ofstream(file, std::ios::binary) << damaged;
    const auto refused = scim(host, "POST", "/scim/v2/Users", R"({"userName":"bob"})");
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_NE(refused.body.find("repair it or remove it"), std::string::npos) << refused.body;
    EXPECT_EQ(scim(host, "GET", "/scim/v2/Users").status, 500);
    EXPECT_EQ(testing::slurp(file), damaged);
  }
  fs::remove(file);
  EXPECT_EQ(scim(host, "GET", "/scim/v2/Users").status, 500) << "missing, once kept, is no empty directory";
  EXPECT_EQ(scim(host, "POST", "/scim/v2/Users", R"({"userName":"bob"})").status, 201);
  EXPECT_EQ(json::parse(scim(host, "GET", "/scim/v2/Users").body)["totalResults"], 1);
  EXPECT_NE(host.log().find("scim: directory.json can't be used"), std::string::npos) << host.log();
}

// A token file that is blank, or holds a token the rule refuses, keeps the
// host from starting, saying why; it is left as it was.
TEST(HostWithDamage, ABlankOrWeakTokenFileIsRefusedAtStart) {
  for (const std::string& text : {std::string("\n"), std::string("abc\n"), std::string(16, 'a')}) {
    SCOPED_TRACE(text);
    testing::TempDir dir;
    const fs::path config = dir.path() / "config";
    fs::create_directories(config);
    std::ofstream(config / "token") << text;
    testing::Child host(
        {"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(testing::free_port(SOCK_STREAM)), "--wt-port",
         std::to_string(testing::free_port(SOCK_DGRAM)), "--log-dir", (dir.path() / "logs").string()},
        {"QUELT_CONFIG_DIR=" + config.string(), "HOME=" + dir.path().string(), "QUELT_NO_MENUBAR=1"});
    EXPECT_NE(host.wait(60s), 0);
    const std::string said = host.err() + testing::slurp(dir.path() / "logs" / "host.log");
    EXPECT_NE(said.find("the token file " + (config / "token").string()), std::string::npos) << said;
    EXPECT_NE(said.find("quelt token --set"), std::string::npos) << said;
    EXPECT_EQ(testing::slurp(config / "token"), text);
  }
}

// A damaged settings.json under a running host: a device whose system can't
// be told is refused, the owner's own app is asked for (everyone is, on the
// safe side), and a change is refused
// with what to do, the file left as the owner had it.
TEST(HostWithDamage, ADamagedSettingsFileRunsTheSafeSideAndRefusesChanges) {
  std::future<testing::Visit> asked;  // ends with the host
  testing::AdminHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());
  const fs::path file = host.config() / "settings.json";
  std::ofstream(file) << R"({"name": "Before", "ask_everyone": fa)";
  const auto hello = [&](std::optional<std::string> ua) {
    json h{{"t", "hello"}, {"token", host.token()}, {"device", "owner-laptop"}};
    if (ua) h["ua"] = *ua;
    return h.dump();
  };
  const auto unknown = testing::visit_test_host(host.wt_port(), host.cert_hash(), hello(std::nullopt));
  EXPECT_FALSE(unknown.welcomed());
  EXPECT_EQ(unknown.closed, "device posture");
  ASSERT_FALSE(unknown.messages.empty());
  EXPECT_NE(unknown.messages.back().dump().find("couldn't tell which system"), std::string::npos)
      << unknown.messages.back();
  asked = std::async(std::launch::async, [&] {
    return testing::visit_test_host(host.wt_port(), host.cert_hash(), hello("Quelt app (Linux)"));
  });
  json pending;
  for (int i = 0; i < 300 && pending.empty(); ++i) {
    pending = host.stranger("GET", "/test/approvals", "", "").data()["pending"];
    if (pending.empty()) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(pending.size(), 1u) << host.log();
  testing::Child change({"config", "name", "After"},
                        {"QUELT_CONFIG_DIR=" + host.config().string(), "HOME=" + host.root().string()});
  EXPECT_NE(change.wait(60s), 0);
  EXPECT_NE((change.out() + change.err()).find("repair it or remove it"), std::string::npos)
      << change.out() << change.err();
  EXPECT_EQ(testing::slurp(file), R"({"name": "Before", "ask_everyone": fa)");
  EXPECT_FALSE(fs::exists(host.config() / "settings.json.bad"));
}

}  // namespace
}  // namespace quelt
