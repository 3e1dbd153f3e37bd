// Quelt as a new user meets it, with nothing but a fresh home folder and a
// private systemd user manager: setup, status, a tailnet link our own viewer
// opens, the viewers list, a restart the viewer comes back from, uninstall.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/runtime.h"
#include "base/version.h"
#include "installed_host.h"
#include "testing/temp_dir.h"
#include "testing/user_manager.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// How many viewers `quelt viewers --json` lists; -1 when it gives no list.
int viewers_listed(const fs::path& host, const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  auto listed = testing::run_installed(host, {"viewers", "--json"}, env);
  auto parsed = Json::parse(listed.out, nullptr, false);
  if (listed.exit_code != 0 || !parsed.is_object() || !parsed["viewers"].is_array()) return -1;
  return static_cast<int>(parsed["viewers"].size());
}

TEST(NewUserProcess, SetupStatusLinkViewerRestartUninstall) {
  testing::PrivateUserManager manager;
  if (!manager.unavailable().empty()) GTEST_SKIP() << "no private user manager: " << manager.unavailable();
  testing::TempDir dir;
  const fs::path bin = dir.path() / "prefix" / "bin";
  ASSERT_TRUE(testing::install_programs(bin)) << "the build and the temporary folder are on different file systems";
  const fs::path host = bin / "quelt-host";
  const fs::path config = manager.home() / ".config" / "quelt";
  // No Tailscale here, and no configuration folder named: the defaults under the new home.
  testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  testing::ScopedEnv unnamed("QUELT_CONFIG_DIR", std::nullopt);
  testing::ScopedEnv machine("QUELT_MACHINE_DIR", (dir.path() / "etc").string());
  // The viewer is on another device: a folder of its own, which the commands don't use.
  testing::ScopedEnv viewer_config("QUELT_CONFIG_DIR", (dir.path() / "viewer").string());
  const std::vector<std::pair<std::string, std::optional<std::string>>> user = {{"QUELT_CONFIG_DIR", std::nullopt}};

  auto setup = testing::run_installed(host, {"setup", "--yes"}, user);
  ASSERT_EQ(setup.exit_code, 0) << setup.err;
  EXPECT_TRUE(std::regex_match(setup.out, std::regex("Quelt [0-9.]+ is ready\nOpen: http://localhost:[0-9]+/\n")))
      << setup.out << manager.systemctl({"status", "quelt.service"}).out;
  EXPECT_EQ(manager.property("quelt.service", "ActiveState"), "active");
  EXPECT_EQ(setup.out.find(slurp(config / "token").substr(0, 8)), std::string::npos) << "the token was printed";

  auto status = testing::run_installed(host, {"status"}, user);
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_TRUE(status.out.starts_with("Quelt " + std::string(kVersion) + " running (pid " +
                                     std::to_string(testing::status_pid(config)) + ")\n"))
      << status.out;
  EXPECT_TRUE(std::regex_search(status.out, std::regex("\n  open: {13}http://localhost:[0-9]+/\n"))) << status.out;

  auto link = testing::run_installed(host, {"link", "--tailnet"}, user);
  ASSERT_EQ(link.exit_code, 0) << link.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(link.out, m, std::regex("(http://localhost:[0-9]+/#l=[0-9a-f]{32})\n"))) << link.out;
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(m[1].str());
  ASSERT_TRUE(target) << m[1].str();
  Viewer viewer = viewer_spawn(**runtime, *target);
  EXPECT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }))
      << link_text(viewer.shared()->link_state.get());
  EXPECT_TRUE(wait_until([&] { return viewers_listed(host, user) == 1; }, 20s));

  auto restarted = testing::run_installed(host, {"restart"}, user);
  ASSERT_EQ(restarted.exit_code, 0) << restarted.err;
  EXPECT_TRUE(restarted.out.starts_with("Quelt restarted (pid ")) << restarted.out;
  // The new host starts with nobody; the viewer coming back makes the list one again. It
  // notices the old host's end only at the connection's idle timeout.
  EXPECT_TRUE(wait_until([&] { return viewers_listed(host, user) == 1; }, 40s))
      << link_text(viewer.shared()->link_state.get());
  EXPECT_TRUE(std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()))
      << link_text(viewer.shared()->link_state.get());

  auto removed = testing::run_installed(host, {"uninstall"}, user);
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "Quelt service removed. To remove the program too: quelt uninstall --everything (your settings in " +
                config.string() + " stay).\n");
  EXPECT_EQ(manager.property("quelt.service", "LoadState"), "not-found");
  EXPECT_TRUE(wait_until([&] { return viewers_listed(host, user) == -1; }, 20s));
  EXPECT_TRUE(fs::exists(config / "token"));
}

}  // namespace
}  // namespace quelt::viewer
