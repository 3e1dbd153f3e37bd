#include "platform/elevate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

// Each way a pkexec run ends, from a stand-in that ends as pkexec does, and
// the cause told; the sudo line only where pkexec couldn't ask.
TEST(ElevatedRun, EachFailureSaysItsCause) {
  testing::TempDir bin;
  testing::ScopedEnv path("PATH", bin.path().string());
  const std::string sudo = ": run it as root instead: sudo /opt/q/quelt service install --firewall-scope any";
  auto run = [] { return elevated_run("/opt/q/quelt", {"service", "install", "--firewall-scope", "any"}); };

  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "pkexec isn't installed (Debian's package pkexec)" + sudo);

  struct Case {
    const char* script;
    std::string want;
  } cases[] = {
      {"exit 0", ""},
      {"exit 126", "administrator approval was declined"},
      {"echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127",
       "no polkit agent runs in this session to ask for the password" + sudo},
      {"echo 'Error executing command as another user: Not authorized' >&2; exit 127",
       "this user isn't allowed to act as administrator" + sudo},
      {"echo 'Error checking for authorization org.freedesktop.policykit.exec: GDBus.Error:org.freedesktop.DBus."
       "Error.ServiceUnknown: The name org.freedesktop.PolicyKit1 was not provided by any .service files' >&2; "
       "exit 127",
       "polkit isn't running" + sudo},
      // pkexec's own words without a system bus.
      {"echo 'Error getting authority: Error initializing authority: Could not connect: No such file or directory' "
       ">&2; exit 127",
       "polkit isn't running here (no system bus)" + sudo},
      {"echo 'useradd: cannot lock /etc/passwd' >&2; echo more >&2; exit 3",
       "the step run as administrator failed (exit 3): useradd: cannot lock /etc/passwd"},
      {"exit 1", "the step run as administrator failed (exit 1)"},
  };
  for (const Case& c : cases) {
    std::ofstream(bin / "pkexec") << "#!/bin/sh\n" << c.script << "\n";
    fs::permissions(bin / "pkexec", fs::perms::owner_all);
    auto got = run();
    EXPECT_EQ(got ? std::string() : got.message(), c.want) << c.script;
  }
}

}  // namespace
}  // namespace quelt
