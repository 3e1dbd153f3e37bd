#include "fleet/scripts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fleet/fleet.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FleetScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
  }
  void script(const std::string& name, const std::string& body) {
    std::ofstream(folder_ / name) << body;
    fs::permissions(folder_ / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string error(const std::string& name, std::chrono::milliseconds limit = 60s) {
    auto ran = fleet_run_script(name, limit);
    EXPECT_FALSE(ran) << *ran;
    return ran ? std::string() : ran.message();
  }
  // Whether the process of the number written in `file` has gone.
  bool gone(const std::string& file) {
    pid_t pid = 0;
    std::ifstream(folder_ / file) >> pid;
    EXPECT_GT(pid, 0);
    for (int i = 0; i < 50; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line) || line.find(") Z") != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    return false;
  }
  bool no_output_files() const {
    for (const auto& e : fs::directory_iterator(fleet_dir())) {
      if (e.path().filename().string().starts_with("script-")) return false;
    }
    return true;
  }

  testing::ConfigEnv env_;
  fs::path folder_ = env_.config() / "fleet" / "scripts";
};

TEST_F(FleetScripts, ResultTexts) {
  script("print.sh", "echo '  hello'\necho oops >&2\n");
  auto ran = fleet_run_script("print.sh");
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(ran->rfind("print.sh finished.\nhello", 0), 0u) << *ran;
  EXPECT_NE(ran->find("oops"), std::string::npos);

  script("exit2.sh", "echo bye\nexit 2\n");
  EXPECT_EQ(error("exit2.sh"), "exit2.sh exited with 2.\nbye");

  // Past 1 MiB nothing is read; the tail is its last 2,000 characters.
  script("big.sh", "printf '\\377'\nhead -c 3145728 /dev/zero | tr '\\000' a\necho tail-is-never-read\n");
  ran = fleet_run_script("big.sh");
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(*ran, "big.sh finished.\n" + std::string(2000, 'a'));
  script("broken.sh", "printf 'x\\377y'\n");
  EXPECT_EQ(*fleet_run_script("broken.sh"), "broken.sh finished.\nx\xef\xbf\xbdy");
  EXPECT_TRUE(no_output_files());
}

TEST_F(FleetScripts, TheWholeGroupGoesAtTheLimitAndWhatIsLeftAtTheEnd) {
  script("long.sh", "sleep 30 &\necho $! > grandchild.pid\necho started\nsleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error("long.sh", 1s), "long.sh took longer than 1 s and was stopped.\nstarted");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(gone("grandchild.pid"));

  script("leaves.sh", "sleep 30 &\necho $! > left.pid\necho done\n");
  auto ran = fleet_run_script("leaves.sh");
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(*ran, "leaves.sh finished.\ndone");
  EXPECT_TRUE(gone("left.pid"));
  EXPECT_TRUE(no_output_files());
}

TEST_F(FleetScripts, FolderAndScriptChecksInOrder) {
  const std::string folder = folder_.string();
  script("ok.sh", "echo ok\n");
  fs::permissions(folder_, fs::perms::all);
  EXPECT_EQ(error("ok.sh"), folder + " can be written by others (see its permissions)");
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(fleet_run_script("ok.sh"));

  EXPECT_EQ(error("nope.sh"), "no script nope.sh in " + folder + ": No such file or directory");
  fs::permissions(folder_ / "ok.sh", fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(error("ok.sh"), "ok.sh can be written by others (see its permissions)");
  fs::permissions(folder_ / "ok.sh", fs::perms::group_write, fs::perm_options::remove);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown((folder_ / "ok.sh").c_str(), 65534, 65534), 0);
    EXPECT_EQ(error("ok.sh"), "ok.sh isn't yours");
    ASSERT_EQ(::chown((folder_ / "ok.sh").c_str(), 0, 0), 0);
  }
  fs::create_symlink(folder_ / "ok.sh", folder_ / "link.sh");
  EXPECT_EQ(error("link.sh"), "link.sh isn't a plain file");
  fs::create_directory(folder_ / "dir.sh");
  EXPECT_EQ(error("dir.sh"), "dir.sh isn't a plain file");

  // An access ACL entry letting another user write: version 2, then
  // user::rw-, user:1234:rw-, group::r--, mask::rw-, other::---.
  const uint32_t version = 2;
  const uint16_t tags[] = {0x01, 0x02, 0x04, 0x10, 0x20};
  const uint16_t perms[] = {6, 6, 4, 6, 0};
  const uint32_t ids[] = {0xFFFFFFFF, 1234, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  std::string acl(reinterpret_cast<const char*>(&version), 4);
  for (int i = 0; i < 5; ++i) {
    acl.append(reinterpret_cast<const char*>(&tags[i]), 2);
    acl.append(reinterpret_cast<const char*>(&perms[i]), 2);
    acl.append(reinterpret_cast<const char*>(&ids[i]), 4);
  }
  if (::setxattr((folder_ / "ok.sh").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0) {
    EXPECT_EQ(*path_owner_check(folder_ / "ok.sh"), 2);
    EXPECT_EQ(error("ok.sh"), "ok.sh can be written by others (see its permissions)");
  } else {
    ADD_FAILURE() << "no ACLs here: " << std::strerror(errno);
  }

  fs::remove_all(folder_);
  fs::create_directory(folder_.parent_path() / "elsewhere");
  fs::create_directory_symlink(folder_.parent_path() / "elsewhere", folder_);
  EXPECT_EQ(error("ok.sh"), folder + " isn't a plain folder");
  fs::remove(folder_);
  EXPECT_EQ(error("ok.sh"), "no folder " + folder + ": No such file or directory");
}

TEST_F(FleetScripts, APowerShellScriptRunsThroughPwsh) {
  testing::TempDir bin;
  std::ofstream(bin / "pwsh") << "#!/bin/sh\necho \"pwsh $*\"\n";
  fs::permissions(bin / "pwsh", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  script("Clean.PS1", "Write-Output hi\n");
  auto ran = fleet_run_script("Clean.PS1");
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(*ran, "Clean.PS1 finished.\npwsh -NoProfile -NonInteractive -ExecutionPolicy Bypass -File " +
                      (folder_ / "Clean.PS1").string());
}

}  // namespace
}  // namespace quelt
