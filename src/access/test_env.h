// A configuration folder, policy files and a pinned clock for one test of
// the access store.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "access/records.h"
#include "base/atomic_file.h"
#include "testing/config_env.h"

namespace quelt::testing {

class AccessEnv : public ConfigEnv {
 public:
  std::filesystem::path store() const { return config() / "access.json"; }
  void write(const std::string& bytes) const { write_config("access.json", bytes); }
  std::string read(const std::string& name = "access.json") const { return ConfigEnv::read(name); }
  // Changes to the file show as a new inode (every write renames a new one).
  ino_t inode() const {
    struct stat st {};
    return ::stat(store().c_str(), &st) == 0 ? st.st_ino : 0;
  }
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
