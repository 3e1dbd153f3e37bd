// `quelt mic` against a sound server of the test's own, and with none.
#include <gtest/gtest.h>

#include <cstdio>

#include "run_program.h"
#include "testing/pulse_server.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using testing::Outcome;

Outcome run_mic(const std::vector<std::string>& args) {
  return testing::run_to_exit(args, {}, std::chrono::seconds(60));
}

// What the sound server itself lists, asked without our code.
std::string pactl_list(const char* what) {
  std::string cmd = std::string("pactl list short ") + what + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

const std::string kNotSetUp =
    "Not set up: a viewer's microphone needs a virtual microphone in the sound server. Make it: quelt mic "
    "install\n";
const std::string kReady = "Ready: while a viewer's mic is on, apps here can pick \"Microphone (Quelt Microphone)\".\n";

TEST(MicProcess, StatusInstallStatusUninstallOnAServerOfItsOwn) {
  testing::ScopedEnv no_override("QUELT_MIC_DEVICE", std::nullopt);
  testing::PulseServer pulse;
  if (!pulse.running()) GTEST_SKIP() << pulse.reason();

  auto before = run_mic({"mic"});
  EXPECT_EQ(before.code, 0) << before.err;
  EXPECT_EQ(before.out, kNotSetUp);
  auto before_status = run_mic({"mic", "status"});
  EXPECT_EQ(before_status.out, kNotSetUp);
  EXPECT_EQ(pactl_list("sources").find("quelt_mic"), std::string::npos);

  auto install = run_mic({"mic", "install"});
  ASSERT_EQ(install.code, 0) << install.err;
  EXPECT_EQ(install.out,
            "Installed Quelt Microphone: while a viewer's mic is on, apps here can pick \"Microphone (Quelt "
            "Microphone)\".\n");
  // The server now has the output the host plays into and the source over it.
  EXPECT_NE(pactl_list("sinks").find("quelt_mic_speakers"), std::string::npos);
  EXPECT_NE(pactl_list("sources").find("quelt_mic\t"), std::string::npos) << pactl_list("sources");

  auto after = run_mic({"mic", "status"});
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(after.out, kReady);

  // A second install finds what is there and loads nothing more.
  const std::string modules = pactl_list("modules");
  auto again = run_mic({"mic", "install"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out,
            "The microphone is ready: while a viewer's mic is on, apps here can pick \"Microphone (Quelt "
            "Microphone)\".\n");
  EXPECT_EQ(pactl_list("modules"), modules);

  // Uninstall takes both modules away and says so; a second finds nothing.
  auto uninstall = run_mic({"mic", "uninstall"});
  EXPECT_EQ(uninstall.code, 0) << uninstall.err;
  EXPECT_EQ(uninstall.out, "Removed Quelt Microphone. The host sets it up again only after: quelt mic install\n");
  EXPECT_EQ(pactl_list("sinks").find("quelt_mic_speakers"), std::string::npos);
  EXPECT_EQ(pactl_list("sources").find("quelt_mic\t"), std::string::npos);
  EXPECT_EQ(run_mic({"mic"}).out, kNotSetUp);
  EXPECT_EQ(run_mic({"mic", "uninstall"}).out, "Quelt Microphone isn't set up here.\n");
}

TEST(MicProcess, WithoutASoundServer) {
  testing::ScopedEnv no_override("QUELT_MIC_DEVICE", std::nullopt);
  testing::TempDir dir;
  testing::ScopedEnv nowhere("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());

  auto status = run_mic({"mic", "status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, kNotSetUp);

  auto install = run_mic({"mic", "install"});
  EXPECT_EQ(install.code, 1);
  EXPECT_EQ(install.out, "");
  EXPECT_NE(install.err.find("Error: couldn't set up Quelt Microphone (pactl load-module: "), std::string::npos)
      << install.err;
}

}  // namespace
}  // namespace quelt
