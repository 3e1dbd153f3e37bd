// A configuration folder and policy files of their own for one test:
// QUELT_CONFIG_DIR and the two policy-file variables point into a fresh
// temporary folder while it lives.
#pragma once

#include <fstream>
#include <string>

#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

class ConfigEnv {
 public:
  ConfigEnv()
      : config_("QUELT_CONFIG_DIR", (dir_ / "config").string()),
        machine_("QUELT_POLICY_MACHINE_FILE", (dir_ / "machine-policies.json").string()),
        user_("QUELT_POLICY_USER_FILE", (dir_ / "user-policies.json").string()) {}

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path config() const { return dir_ / "config"; }
  void machine_policy(const std::string& json) const { std::ofstream(dir_ / "machine-policies.json") << json; }
  void user_policy(const std::string& json) const { std::ofstream(dir_ / "user-policies.json") << json; }
  // A file of the configuration folder, written as given (the folder is made).
  void write_config(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(config());
    std::ofstream(config() / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    auto r = read_file(config() / name);
    return r.bytes ? *r.bytes : std::string("<missing>");
  }

 private:
  TempDir dir_;
  ScopedEnv config_, machine_, user_;
};

}  // namespace quelt::testing
