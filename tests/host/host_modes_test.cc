// A test host started under umask 000: every folder it makes in its
// configuration and log trees is still its owner's alone, and so are the logs.
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "run_program.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(HostModes, OwnerOnlyFoldersAndLogsAtUmaskZero) {
  testing::TempDir dir;
  const fs::path config = dir.path() / "config";
  const fs::path logs = dir.path() / "state" / "logs";
  mode_t old = ::umask(0);
  testing::Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(testing::free_port(SOCK_STREAM)),
                       "--wt-port", std::to_string(testing::free_port(SOCK_DGRAM)), "--log-dir", logs.string()},
                      {"QUELT_CONFIG_DIR=" + config.string(), "QUELT_NO_MENUBAR=1"});
  ::umask(old);
  auto log = [&] { return slurp(logs / "host.log") + host.err(); };
  // The certificate is made before the WebTransport listener starts.
  ASSERT_TRUE(host.wait_for([&] { return log().find("WebTransport listening on") != std::string::npos; },
                            std::chrono::seconds(30)))
      << log();
  ASSERT_TRUE(host.wait_for([&] { return fs::exists(config / "status.json"); }, std::chrono::seconds(60))) << log();

  EXPECT_EQ(mode_of(config), 0700u);
  EXPECT_EQ(mode_of(config / "certs"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "state"), 0700u);
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(logs / "host.log"), 0600u);
  size_t seen = 0;
  for (const fs::path& root : {config, logs}) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      ++seen;
      mode_t m = mode_of(e.path());
      if (e.is_directory()) {
        EXPECT_EQ(m, 0700u) << e.path();
      } else {
        EXPECT_EQ(m & 022, 0u) << e.path() << " " << std::oct << m;  // nobody else may change it
      }
    }
  }
  EXPECT_GE(seen, 4u);
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.wait(std::chrono::seconds(60)), 0) << log();
}

}  // namespace
}  // namespace quelt
