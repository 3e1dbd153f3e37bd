// A configuration folder, policy files and a pinned clock for one test of
// the access store.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "access/records.h"
#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

class AccessEnv {
 public:
  AccessEnv()
      : config_("QUELT_CONFIG_DIR", (dir_ / "config").string()),
        machine_("QUELT_POLICY_MACHINE_FILE", (dir_ / "machine-policies.json").string()),
        user_("QUELT_POLICY_USER_FILE", (dir_ / "user-policies.json").string()) {}

  std::filesystem::path config() const { return dir_ / "config"; }
  std::filesystem::path store() const { return config() / "access.json"; }
  void user_policy(const std::string& json) const { std::ofstream(dir_ / "user-policies.json") << json; }
  void write(const std::string& bytes) const {
    std::filesystem::create_directories(config());
    std::ofstream(store(), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name = "access.json") const {
    auto r = read_file(config() / name);
    return r.bytes ? *r.bytes : std::string("<missing>");
  }
  // Changes to the file show as a new inode (every write renames a new one).
  ino_t inode() const {
    struct stat st {};
    return ::stat(store().c_str(), &st) == 0 ? st.st_ino : 0;
  }

 private:
  TempDir dir_;
  ScopedEnv config_, machine_, user_;
};

// Pins the access store's clock while it lives.
class FakeNow {
 public:
  explicit FakeNow(uint64_t now) { set(now); }
  ~FakeNow() { access_fake_now_for_testing(std::nullopt); }
  FakeNow(const FakeNow&) = delete;
  FakeNow& operator=(const FakeNow&) = delete;
  void set(uint64_t now) {
    now_ = now;
    access_fake_now_for_testing(now);
  }
  void advance(uint64_t secs) { set(now_ + secs); }
  uint64_t now() const { return now_; }

 private:
  uint64_t now_ = 0;
};

}  // namespace quelt::testing
