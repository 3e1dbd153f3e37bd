#include "platform/sysinfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/atomic_file.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

void put(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

std::string run_out(std::string program, std::vector<std::string> args) {
  ProcessCommand c;
  c.program = std::move(program);
  c.args = std::move(args);
  auto r = process_run(c);
  return r && r->success() ? r->out : std::string();
}

TEST(Sysinfo, CpuNameCollapsesWhiteSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"processor\t: 0\nmodel name\t:   Intel(R)  Core(TM)\ti7-8650U   CPU @ 1.90GHz  \nflags: x\n",
       "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz"},
      {"Processor\t: ARMv7 rev 4 (v7l)\nHardware\t: BCM2835\n", "ARMv7 rev 4 (v7l)"},
      {"processor: 0\n", ""},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(sysinfo_detail::cpu_name_from(in), out) << in;
}

TEST(Sysinfo, ModelNames) {
  const struct {
    const char *maker, *product, *version, *model;
  } cases[] = {
      {"LENOVO", "20KHCTO1WW", "ThinkPad X1 Carbon 6th", "ThinkPad X1 Carbon 6th"},
      {" lenovo ", "20KHCTO1WW", "System Version", "20KHCTO1WW"},
      {"Dell Inc.", "  XPS 13 9310 ", "1.0", "XPS 13 9310"},
      {"ASUS", "System Product Name", "x", ""},
      {"To Be Filled By O.E.M.", "To Be Filled By O.E.M.", "", ""},
      {"x", "Default string", "", ""},
      {"x", "   ", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fleet_model_name(c.maker, c.product, c.version), c.model) << c.product;
  EXPECT_TRUE(machine_model("MacBookPro18,3"));
  EXPECT_FALSE(machine_model(" DEFAULT STRING "));
}

TEST(Sysinfo, RootEncryptionFromTheBlockDevices) {
  TempDir sys;
  // sda2 plain; dm-1 (LVM) on dm-0 (LUKS) on sda3.
  put(sys / "8:2/dev", "8:2\n");
  put(sys / "8:3/dev", "8:3\n");
  put(sys / "254:0/dm/uuid", "CRYPT-LUKS2-0123-cryptroot\n");
  put(sys / "254:0/slaves/sda3/dev", "8:3\n");
  put(sys / "254:1/dm/uuid", "LVM-abc\n");
  put(sys / "254:1/slaves/dm-0/dev", "254:0\n");
  auto mounts = [](const std::string& majmin) {
    return "22 1 0:21 / /proc rw - proc proc rw\n1 0 " + majmin + " / / rw,relatime - ext4 /dev/x rw\n";
  };
  EXPECT_EQ(sysinfo_detail::root_encrypted(mounts("8:2"), sys.path()), false);
  EXPECT_EQ(sysinfo_detail::root_encrypted(mounts("254:1"), sys.path()), true);
  EXPECT_EQ(sysinfo_detail::root_encrypted(mounts("254:0"), sys.path()), true);
  EXPECT_EQ(sysinfo_detail::root_encrypted(mounts("0:42"), sys.path()), std::nullopt);
  EXPECT_EQ(sysinfo_detail::root_encrypted(mounts("9:9"), sys.path()), std::nullopt);
  EXPECT_EQ(sysinfo_detail::root_encrypted("", sys.path()), std::nullopt);
  // A later mount over "/" is the one in effect.
  EXPECT_EQ(sysinfo_detail::root_encrypted(mounts("8:2") + "30 1 254:1 / / rw - ext4 /dev/y rw\n", sys.path()), true);
}

TEST(Sysinfo, FirewallStateFromTheFilterManagers) {
  const struct {
    const char* firewall_cmd;  // script body, or null for no such program
    const char* ufw;
    std::optional<bool> state;
  } cases[] = {
      {"echo running", nullptr, true},
      {"echo 'not running'; exit 252", "echo 'Status: active'", false},
      {"echo 'Authorization failed' >&2; exit 1", "echo 'Status: active'; echo; echo To Action From", true},
      {nullptr, "echo 'Status: inactive'", false},
      {nullptr, "echo 'ERROR: You need to be root to run this script' >&2; exit 1", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir bin;
    auto script = [&](const char* name, const char* body) {
      if (!body) return;
      put(bin / name, std::string("#!/bin/sh\n") + body + "\n");
      fs::permissions(bin / name, fs::perms::owner_all);
    };
    script("firewall-cmd", c.firewall_cmd);
    script("ufw", c.ufw);
    ScopedEnv path("PATH", bin.path().string());
    EXPECT_EQ(sysinfo_firewall_state(), c.state)
        << (c.firewall_cmd ? c.firewall_cmd : "-") << " / " << (c.ufw ? c.ufw : "-");
  }
}

TEST(Sysinfo, LocalTimeText) {
  {
    ScopedEnv tz("TZ", "UTC-1");  // POSIX form: one hour east of UTC
    EXPECT_EQ(local_time_text(0), "1970-01-01 01:00");
  }
  ScopedEnv tz("TZ", "UTC");
  EXPECT_EQ(local_time_text(1746281220), "2025-05-03 14:07");
  EXPECT_EQ(local_time_text(1000000000), "2001-09-09 01:46");
  EXPECT_EQ(local_time_text(UINT64_MAX), std::nullopt);
}

TEST(Sysinfo, ComputerNameAndDiskAgreeWithTheSystemTools) {
  std::string host = run_out("hostname", {});
  if (!host.empty()) {
    EXPECT_EQ(sysinfo_computer_name(), std::optional<std::string>(host.substr(0, host.find('\n'))));
  }

  std::string df = run_out("df", {"-B1", "--output=size,avail", "/"});
  ASSERT_FALSE(df.empty());
  unsigned long long size = 0, avail = 0;
  ASSERT_EQ(std::sscanf(df.c_str() + df.find('\n') + 1, "%llu %llu", &size, &avail), 2);
  auto [total, free] = sysinfo_disk_space();
  EXPECT_EQ(total, static_cast<uint32_t>(size >> 30));
  EXPECT_NEAR(double(free), double(avail >> 30), 1.0);
}

TEST(Sysinfo, OsVersionText) {
  const std::pair<const char*, const char*> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"# comment\nNAME='Arch Linux'\nPRETTY_NAME=\"\"\n", "Arch Linux"},
      {"NAME=Fedora\nVERSION=\"39 (Workstation \\\"Edition\\\")\"\n", "Fedora 39 (Workstation \"Edition\")"},
      {"", "Linux 6.1.0"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(sysinfo_detail::os_version_from(in, "Linux 6.1.0"), out) << in;
  EXPECT_FALSE(windows_version().empty());
}

TEST(Sysinfo, DirExists) {
  TempDir dir;
  put(dir / "file", "x");
  EXPECT_EQ(dir_exists(dir.path()), std::optional<fs::path>(dir.path()));
  EXPECT_EQ(dir_exists(dir / "file"), std::nullopt);
  EXPECT_EQ(dir_exists(dir / "none"), std::nullopt);
  EXPECT_EQ(dir_exists(std::nullopt), std::nullopt);
}

TEST(FilesRecycle, MovesIntoTheUsersTrashWithRestoreInformation) {
  TempDir dir;
  ScopedEnv data("LOCALAPPDATA", (dir / "data").string());
  put(dir / "docs/my notes.txt", "first");
  put(dir / "other/my notes.txt", "second");
  ASSERT_TRUE(files_recycle((dir / "docs/my notes.txt").string()).ok());
  ASSERT_TRUE(files_recycle((dir / "other/my notes.txt").string()).ok());
  EXPECT_FALSE(fs::exists(dir / "docs/my notes.txt"));
  fs::path trash = dir / "data/Trash";
  EXPECT_EQ(*read_file(trash / "files/my notes.txt").bytes, "first");
  EXPECT_EQ(*read_file(trash / "files/my notes.txt.2").bytes, "second");
  std::string info = *read_file(trash / "info/my notes.txt.trashinfo").bytes;
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (dir / "docs/my%20notes.txt").string() + "\nDeletionDate=", 0), 0u)
      << info;

  auto missing = files_recycle((dir / "docs/gone").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "couldn't move it to the Trash (error 2)");
  EXPECT_FALSE(fs::exists(trash / "info/gone.trashinfo"));
}

TEST(FilesRecycle, TheEntryIsTakenFromTheFolderAlreadyOpenNotFromItsPathNow) {
  TempDir dir;
  ScopedEnv data("LOCALAPPDATA", (dir / "data").string());
  put(dir / "docs/a.txt", "in the folder");
  put(dir / "elsewhere/a.txt", "elsewhere");
  const int folder = ::open((dir / "docs").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // The path now leads somewhere else through a link.
  fs::rename(dir / "docs", dir / "docs-moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "docs");
  auto done = files_recycle_at(folder, "a.txt", (dir / "docs/a.txt").string());
  ::close(folder);
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_FALSE(fs::exists(dir / "docs-moved/a.txt"));
  EXPECT_EQ(*read_file(dir / "elsewhere/a.txt").bytes, "elsewhere");
  EXPECT_EQ(*read_file(dir / "data/Trash/files/a.txt").bytes, "in the folder");
}

}  // namespace
}  // namespace quelt
