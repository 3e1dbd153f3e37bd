#include "state/once_values.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "host/option_defaults.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::run_child;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_child;

void fake_program(const fs::path& dir, const std::string& name, const std::string& body) {
  std::ofstream(dir / name) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(dir / name, fs::perms::owner_all);
}

TEST(OnceValues, NearbyIdIsTheDigestOfThePublicKey) {
  auto key = HostKey::generate();
  ASSERT_TRUE(key.ok());
  ProcessCommand c;
  c.program = "openssl";
  c.args = {"dgst", "-sha256", "-r"};
  c.input = "quelt-nearby-v1\n" + key->public_b64url();
  auto r = process_run(c);
  ASSERT_TRUE(r.ok() && r->success());
  std::string id = nearby_id_for(*key);
  EXPECT_EQ(id, r->out.substr(0, 16));
}

// The once-cells live for the process, so each case gets a process of its own.
TEST(OnceValues, KeysAndNearbyIdFromTheConfigurationFolder) {
  TempDir dir;
  ScopedEnv config("QUELT_CONFIG_DIR", (dir / "config").string());
  pid_t child = run_child([] {
    auto id = nearby_id();
    auto host = host_key_load_or_create("host-key.pk8");
    if (!id || !host || *id != nearby_id_for(*host)) return 1;
    // NOLINTNEXTLINE(misc-redundant-expression): two calls give the one value
    if (&nearby_id() != &nearby_id() || !direct_key()) return 2;
    if (direct_key()->public_point() == host->public_point()) return 3;
    return 0;
  });
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_TRUE(fs::exists(dir / "config/remote/direct-key.pk8"));
}

TEST(OnceValues, DamagedKeyFilesGiveNoneAndStay) {
  TempDir dir;
  ScopedEnv config("QUELT_CONFIG_DIR", (dir / "config").string());
  fs::create_directories(dir / "config/remote");
  std::ofstream(dir / "config/remote/host-key.pk8") << "random bytes, not a key";
  std::ofstream(dir / "config/remote/direct-key.pk8") << "also not a key";
  pid_t child = run_child([] { return !nearby_id() && !direct_key() ? 0 : 1; });
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_EQ(*read_file(dir / "config/remote/host-key.pk8").bytes, "random bytes, not a key");
}

TEST(OnceValues, BridgeKeyIsOneRandomTextForAllThreads) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = bridge_key(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0].size(), 22u);
  EXPECT_EQ(seen[0].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(OnceValues, SupportLockIsHeldForTheProcess) {
  TempDir dir;
  ScopedEnv config("QUELT_CONFIG_DIR", (dir / "config").string());
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t holder = run_child([&] {
    bool ok = support_lock().ok();
    char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    return ok ? 0 : 1;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  fs::path lock = dir / ("config/support-" + std::to_string(holder) + ".lock");
  EXPECT_TRUE(fs::exists(lock));
  pid_t prober = run_child([&] {
    auto probe = LockFile::try_acquire(lock);
    return probe.ok() && !probe->has_value() ? 0 : 1;
  });
  EXPECT_EQ(wait_child(prober), 0);
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  EXPECT_EQ(wait_child(holder), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(OnceValues, ComputerLabelFromThePrettyHostName) {
  const std::pair<const char*, std::string> cases[] = {
      {"printf '  Ann\\342\\200\\231s laptop \\n'", "Ann\u2019s laptop"},
      {"printf 'bad \\377 byte'; exit 1", "bad \uFFFD byte"},
      {"printf ' \\n\\t'", "This computer"},
      {"exit 3", "This computer"},
  };
  for (const auto& [body, label] : cases) {
    TempDir bin;
    fake_program(bin.path(), "hostnamectl", body);
    ScopedEnv path("PATH", bin.path().string());
    EXPECT_EQ(computer_label_from_program(), label) << body;
  }
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(computer_label_from_program(), "This computer");
  // In a process of its own: the line is worked out once per process. Not
  // known before it is, and then the same as the line that waited for it.
  pid_t child = run_child([] {
    if (home_machine_line_if_known()) return 1;
    const std::string unnamed = "This computer \u00B7 " + windows_version();
    if (home_machine_line_unnamed() != unnamed || home_machine_line() != unnamed) return 2;
    return home_machine_line_if_known() == unnamed ? 0 : 3;
  });
  EXPECT_EQ(wait_child(child), 0);
}

TEST(OnceValues, EncoderThreadsAndOptionDefaults) {
  unsigned hc = std::thread::hardware_concurrency();
  EXPECT_EQ(soft_encoder_threads(), std::clamp(hc, 1u, 8u));
  TempDir dir;
  ScopedEnv config("QUELT_CONFIG_DIR", (dir / "config").string());
  pid_t child = run_child([&] { return default_token_file_text() == (dir / "config/token").string() ? 0 : 1; });
  EXPECT_EQ(wait_child(child), 0);
}

TEST(OnceValues, ProcessStartIsFixed) {
  auto first = process_start();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(process_start(), first);
  EXPECT_LE(first, std::chrono::steady_clock::now());
}

}  // namespace
}  // namespace quelt
