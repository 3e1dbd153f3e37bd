// The viewer under a session bus whose keyring has no default collection
// and asks for a password nobody gives: the connection never waits on it,
// the token it signed in with is kept for the session and never written in
// clear, and it is written sealed once a keyring answers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "base/atomic_file.h"
#include "base/runtime.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"
#include "tests/host/run_program.h"
#include "tests/viewer/test_host.h"
#include "viewer/prefs.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

std::filesystem::path source(const char* relative) {
  const char* root = std::getenv("QUELT_SOURCE_DIR");
  return std::filesystem::path(root != nullptr ? root : ".") / relative;
}

TEST(ViewerKeyring, APromptNobodyAnswersNeverHoldsTheConnection) {
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::TempDir dir;
  testing::Child keyring({(dir / "calls").string()}, {}, source("tests/viewer/fake_keyring.py"));
  ASSERT_TRUE(keyring.wait_for([&] { return keyring.out() == "ready\n"; }, std::chrono::seconds(30))) << keyring.err();

  Host host;
  host.start();
  testing::ScopedEnv config("QUELT_CONFIG_DIR", (dir / "viewer").string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=" + kToken);
  ASSERT_TRUE(target);
  target->known_ip = "127.0.0.1";  // recorded with its identity: the token is kept
  const auto began = std::chrono::steady_clock::now();
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); },
                         std::chrono::seconds(20)))
      << link_text(viewer.shared()->link_state.get()) << host.log();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15)) << "not held by the keyring";
  // The keyring was asked, and is still prompting.
  EXPECT_TRUE(wait_until([&] {
    auto calls = read_file(dir / "calls");
    return calls.bytes && calls.bytes->find("Prompt") != std::string::npos;
  })) << read_file(dir / "calls").bytes.value_or("<none>");

  // The token lasts for this session: read back, never in the file.
  EXPECT_TRUE(wait_until([&] { return viewer_secrets_session_only(); }));
  EXPECT_EQ(load_machine_prefs(target->address).token, std::string(kToken));
  const std::string file = read_file(dir / "viewer/viewer.json").bytes.value_or("");
  EXPECT_EQ(file.find(kToken), std::string::npos) << "no secret in clear: " << file;
}

}  // namespace
}  // namespace quelt::viewer
