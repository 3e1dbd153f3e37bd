// The viewer's own passkeys and saved credentials against a real test-mode
// host, as a new user meets them: a guest link that wants a passkey, with
// the user's keyring running on a private session bus and polkit mocked on
// a private system bus. The link's first visit makes the passkey, a later
// visit comes back on the saved pass alone and signs with it; on disk only
// sealed values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "access/links.h"
#include "base/runtime.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"
#include "tests/viewer/test_host.h"
#include "viewer/passkey.h"
#include "viewer/prefs.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool live(const Viewer& v) { return std::holds_alternative<LinkLive>(v.shared()->link_state.get()); }

TEST(ViewerPasskeyAgainstHost, AGuestLinkThenTheSavedPassAloneWithOnlySealedValuesOnDisk) {
  testing::PrivateBus session(testing::PrivateBus::Stands::kSession);
  if (!session.running()) GTEST_SKIP() << session.reason();
  testing::KeyringDaemon keyring(session);
  if (!keyring.running()) GTEST_SKIP() << keyring.reason();
  testing::PrivateBus system(testing::PrivateBus::Stands::kSystem);
  testing::PolkitMock polkit(system);
  if (!polkit.running()) GTEST_SKIP() << polkit.reason();

  Host host;
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", (viewer_dir.path() / "cfg").string());
  Scope scope;
  scope.passkey = true;
  auto link =
      access_create_link(host.config() / "access.json", kLinkLifetimeSecs, std::chrono::hours(1), scope, std::nullopt);
  ASSERT_TRUE(link) << link.message();
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);

  // The passkey is made and the host hands out a pass.
  // The host takes passkeys from https origins, or from localhost in test mode.
  const std::string address = "http://localhost:" + host.address().substr(host.address().rfind(':') + 1);
  auto guest = parse_target(address + "#l=" + link->token);
  ASSERT_TRUE(guest);
  {
    Viewer viewer = viewer_spawn(**runtime, *guest);
    ASSERT_TRUE(wait_until([&] { return live(viewer); })) << link_text(viewer.shared()->link_state.get()) << host.log();
    ASSERT_TRUE(wait_until([&] { return load_machine_credential(guest->address).has_value(); })) << host.log();
  }
  const std::string saved = read_all(viewer_dir.path() / "cfg" / "viewer.json");
  const auto entry = nlohmann::json::parse(saved)[guest->address];
  ASSERT_TRUE(entry.contains("pass")) << saved;
  EXPECT_TRUE(entry["pass"][0].get<std::string>().starts_with("qdp1:")) << saved;
  EXPECT_EQ(saved.find(*load_machine_credential(guest->address)), std::string::npos);
  std::vector<std::filesystem::path> keys;
  for (const auto& f : std::filesystem::directory_iterator(viewer_passkeys_dir())) {
    if (f.path().extension() == ".pk8") keys.push_back(f.path());
  }
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(read_all(keys[0]).substr(0, 4), "QDP1");
  const auto counter = std::filesystem::path(keys[0]).replace_extension(".count");

  // Back on the saved pass alone, signing with the passkey.
  auto by_address = parse_target(address);
  ASSERT_TRUE(by_address);
  const size_t verified_before = host.count("passkey verified");
  {
    Viewer viewer = viewer_spawn(**runtime, *by_address);
    EXPECT_TRUE(wait_until([&] { return live(viewer); })) << link_text(viewer.shared()->link_state.get()) << host.log();
  }
  EXPECT_EQ(host.count("passkey verified"), verified_before + 1) << host.log();
  EXPECT_EQ(read_all(counter), "1");
  // The keyring asked nothing of polkit: a host on this computer counts as confirmed.
  EXPECT_EQ(polkit.calls().find("CheckAuthorization"), std::string::npos);
}

}  // namespace
}  // namespace quelt::viewer
