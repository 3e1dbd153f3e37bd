// Restarts never run for real: a fake `systemctl` on PATH records what it
// was asked, and the host's restart runs in a forked child.
#include "platform/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Restart, ComputerRestartRunsSystemctlReboot) {
  testing::TempDir dir;
  auto record = dir / "asked";
  auto fake = dir / "systemctl";
  std::ofstream(fake) << "#!/bin/sh\necho \"$@\" >> '" << record.string() << "'\nexit \"${FAKE_EXIT:-0}\"\n";
  ::chmod(fake.c_str(), 0755);
  testing::ScopedEnv path("PATH", dir.path().string());

  const struct {
    const char* exit;
    std::optional<std::string> error;
  } cases[] = {{"0", std::nullopt}, {"1", "the system didn't accept the restart"}};
  for (const auto& c : cases) {
    testing::ScopedEnv code("FAKE_EXIT", c.exit);
    std::filesystem::remove(record);
    auto r = power_restart_computer();
    EXPECT_EQ(r.ok(), !c.error) << c.exit;
    if (c.error) {
      EXPECT_EQ(r.message(), *c.error);
    }
    EXPECT_EQ(slurp(record), "reboot\n");
  }
  // No systemctl at all.
  std::filesystem::remove(fake);
  auto missing = power_restart_computer();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message().rfind("couldn't run systemctl: ", 0), 0u) << missing.message();
}

TEST(Restart, HostRestartTellsViewersThenEndsWithCode75) {
  testing::TempDir dir;
  auto marker = dir / "disconnected";
  auto started = std::chrono::steady_clock::now();
  pid_t child = testing::run_child([&] {
    auto r = power_restart_host([&] { std::ofstream(marker) << "all"; });
    if (!r.ok()) return 1;
    // The restart comes from its own thread while this one goes on.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return 2;
  });
  EXPECT_EQ(testing::wait_child(child), kRestartExitCode);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(slurp(marker), "all");
}

}  // namespace
}  // namespace quelt
