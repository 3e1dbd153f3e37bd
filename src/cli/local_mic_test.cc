#include "cli/local_mic.h"

#include <gtest/gtest.h>

namespace quelt::cli {
namespace {

struct Run {
  Result<void> result;
  std::string printed;
  int status_calls = 0;
  int install_calls = 0;
  int uninstall_calls = 0;
};

Run run(const std::string& action, std::optional<std::string> device, Result<std::string> install_result) {
  Run r{{}, "", 0, 0, 0};
  MicOps ops{[&] {
               ++r.status_calls;
               return device;
             },
             [&] {
               ++r.install_calls;
               return install_result;
             },
             [&] {
               ++r.uninstall_calls;
               return Result<std::string>(std::string("Removed it."));
             }};
  r.result = mic_command(action, ops, [&](std::string_view t) { r.printed += t; });
  return r;
}

TEST(MicCommand, StatusNamesWhatAppsPickOrSaysWhatIsMissing) {
  auto ready = run("status", "Microphone (Quelt Microphone)", std::string("unused"));
  ASSERT_TRUE(ready.result);
  EXPECT_EQ(ready.printed,
            "Ready: while a viewer's mic is on, apps here can pick \"Microphone (Quelt Microphone)\".\n");
  EXPECT_EQ(ready.install_calls, 0);

  auto missing = run("status", std::nullopt, std::string("unused"));
  ASSERT_TRUE(missing.result);
  EXPECT_EQ(missing.printed,
            "Not set up: a viewer's microphone needs a virtual microphone in the sound server. Make it: quelt mic "
            "install\n");
  EXPECT_EQ(missing.install_calls, 0);
}

TEST(MicCommand, InstallPrintsItsSentenceOrFailsWithItsError) {
  auto ok = run("install", std::nullopt, std::string("Installed it."));
  ASSERT_TRUE(ok.result);
  EXPECT_EQ(ok.printed, "Installed it.\n");
  EXPECT_EQ(ok.install_calls, 1);
  EXPECT_EQ(ok.status_calls, 0);

  auto failed = run("install", std::nullopt, make_error("couldn't set up Quelt Microphone (no server)"));
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.message(), "couldn't set up Quelt Microphone (no server)");
  EXPECT_EQ(failed.printed, "");
}

TEST(MicCommand, UninstallRemovesAndSaysSo) {
  auto r = run("uninstall", "Microphone (Quelt Microphone)", std::string("unused"));
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.printed, "Removed it.\n");
  EXPECT_EQ(r.uninstall_calls, 1);
  EXPECT_EQ(r.install_calls + r.status_calls, 0);
}

}  // namespace
}  // namespace quelt::cli
