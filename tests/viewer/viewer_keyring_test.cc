// The viewer under a session bus whose keyring puts up prompts nobody
// answers: with no keyring set up it never has one made, and a locked one
// is never unlocked (either prompt would take the keyboard), nor does the
// keyring hold the connection. Either way the token it signed in with is
// kept for the session, never written in clear, and the reason is given.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/runtime.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"
#include "tests/host/run_program.h"
#include "tests/viewer/test_host.h"
#include "viewer/prefs.h"
#include "viewer/protect.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

std::filesystem::path source(const char* relative) {
  const char* root = std::getenv("QUELT_SOURCE_DIR");
  return std::filesystem::path(root != nullptr ? root : ".") / relative;
}

struct KeyringCase {
  std::vector<std::string> args;  // after the calls file
  std::vector<std::string> asked, never;
  std::string missing;
};

// The viewer's key is asked once per process: each case is a suite, and
// so a process, of its own.
void connect_beside(const KeyringCase& c) {
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::TempDir dir;
  std::vector<std::string> args = {(dir / "calls").string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  testing::Child keyring(args, {}, source("tests/viewer/fake_keyring.py"));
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
  auto calls = [&] { return read_file(dir / "calls").bytes.value_or("<none>"); };
  for (const auto& call : c.asked) {
    EXPECT_TRUE(wait_until([&] { return calls().find(call) != std::string::npos; })) << call << "\n" << calls();
  }
  for (const auto& call : c.never) EXPECT_EQ(calls().find(call), std::string::npos) << call << "\n" << calls();

  // The token lasts for this session: read back, never in the file.
  EXPECT_TRUE(wait_until([&] { return viewer_secrets_session_only(); }));
  EXPECT_EQ(load_machine_prefs(target->address).token, std::string(kToken));
  const std::string file = read_file(dir / "viewer/viewer.json").bytes.value_or("");
  EXPECT_EQ(file.find(kToken), std::string::npos) << "no secret in clear: " << file;
  EXPECT_EQ(viewer_data_key_missing(), c.missing);
}

TEST(ViewerKeyringNoneSetUp, NoKeyringIsMadeAndTheConnectionNeverWaits) {
  connect_beside({{}, {"ReadAlias default"}, {"CreateCollection", "Prompt"}, "no keyring is set up"});
}

TEST(ViewerKeyringLocked, ALockedKeyringIsNeverUnlockedUnasked) {
  // Its unlock prompt would take the keyboard from the token field.
  connect_beside({{"locked"},
                  {"SearchItems", "ReadAlias default"},
                  {"CreateItem", "Unlock", "Prompt", "CreateCollection"},
                  "the keyring is locked"});
}

}  // namespace
}  // namespace quelt::viewer
