#include "cli/runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli/viewer_confirm.h"
#include "testing/config_env.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"

namespace quelt::cli {
namespace {

TEST(Runner, NoSubcommandStartsTheHostWithTheOptions) {
  Args args;
  args.http_port = 9000;
  args.test = true;
  int calls = 0;
  auto r = cli_run(args, [&](const Args& a) -> Result<void> {
    ++calls;
    EXPECT_EQ(a.http_port, 9000);
    EXPECT_TRUE(a.test);
    return make_error("bind failed");
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "bind failed");  // returned unchanged
}

TEST(Runner, SubcommandsNeverStartTheHost) {
  auto refuse = [](const Args&) -> Result<void> {
    ADD_FAILURE() << "host started";
    return {};
  };
  Args off;
  off.command = cmd::Notifications{"off", std::nullopt};
  auto r = cli_run(off, refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "which device? `quelt notifications` lists them");

  Args app_link;
  cmd::Link figma;
  figma.app = "Figma";
  app_link.command = figma;
  r = cli_run(app_link, refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "App links aren't available on this computer yet.");

  // --list and --revoke win over --app.
  testing::ConfigEnv env;
  Args list;
  cmd::Link listing;
  listing.list = true;
  listing.app = "";
  list.command = listing;
  EXPECT_TRUE(cli_run(list, refuse));
  Args revoke;
  cmd::Link revoking;
  revoking.revoke = "";
  revoking.app = "Figma";
  revoke.command = revoking;
  EXPECT_TRUE(cli_run(revoke, refuse));
}

TEST(Runner, TheSelfTestRunsWithItsTargetAndToken) {
  Args selftest;
  selftest.command = cmd::ViewerSelftest{"not a computer at all", "token", std::nullopt};
  auto r = cli_run(selftest, [](const Args&) -> Result<void> {
    ADD_FAILURE() << "host started";
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "\"not a computer at all\" names no computer to connect to");
}

TEST(Runner, ErrorReport) {
  EXPECT_EQ(error_report("no host"), "Error: no host\n");
  EXPECT_EQ(error_report("no host", {"pipe closed"}), "Error: no host\n\nCaused by:\n    pipe closed\n");
  EXPECT_EQ(error_report("no host", {"pipe closed", "refused"}),
            "Error: no host\n\nCaused by:\n    0: pipe closed\n    1: refused\n");
}

TEST(ViewerConfirm, OutcomesAndTheOutFile) {
  EXPECT_EQ(consent_outcome(ConsentResult::kVerified), "verified");
  for (auto r : {ConsentResult::kDeviceNotPresent, ConsentResult::kNotConfigured, ConsentResult::kDisabledByPolicy}) {
    EXPECT_EQ(consent_outcome(r), "no verification on this computer");
  }
  for (auto r : {ConsentResult::kDeviceBusy, ConsentResult::kRetriesExhausted, ConsentResult::kCanceled}) {
    EXPECT_EQ(consent_outcome(r), "declined: not confirmed");
  }
  EXPECT_EQ(consent_outcome(Result<ConsentResult>(make_error("no window"))), "declined: no window");

  testing::TempDir dir;
  // No system bus: nobody to ask.
  testing::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  const auto out = dir.path() / "confirm.txt";
  std::ofstream(out) << "an older, longer result that must go";
  std::string printed;
  ASSERT_TRUE(viewer_confirm(out, [&](std::string_view s) { printed += s; }));
  EXPECT_TRUE(std::regex_match(printed, std::regex("no verification on this computer after [0-9]+\\.[0-9]s\n")))
      << printed;
  std::stringstream written;
  written << std::ifstream(out).rdbuf();
  EXPECT_EQ(written.str() + "\n", printed);  // the same line, without its line break
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  // A folder in the way: the write fails and the command with it.
  std::filesystem::create_directory(dir.path() / "sub");
  EXPECT_FALSE(viewer_confirm(dir.path() / "sub", [](std::string_view) {}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "sub"));
}

// Each answer of polkit as the command prints it.
TEST(ViewerConfirm, AsksPolkit) {
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSystem);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::PolkitMock polkit(bus);
  if (!polkit.running()) GTEST_SKIP() << polkit.reason();
  auto line = [] {
    std::string printed;
    EXPECT_TRUE(viewer_confirm(std::nullopt, [&](std::string_view s) { printed += s; }));
    return printed.substr(0, printed.find(" after "));
  };
  EXPECT_EQ(line(), "no verification on this computer");  // refused: no agent, or not this user
  ASSERT_TRUE(polkit.allow("org.quelt.viewer.confirm"));
  EXPECT_EQ(line(), "verified");
  ASSERT_TRUE(polkit.dismiss_all());
  EXPECT_EQ(line(), "declined: not confirmed");
}

}  // namespace
}  // namespace quelt::cli
