#include "state/remote_switch.h"

#include <system_error>

#include "base/atomic_file.h"
#include "paths/paths.h"
#include "policy/managed.h"

namespace quelt {

namespace fs = std::filesystem;

fs::path remote_marker_path() { return config_dir() / "remote" / "enabled"; }

fs::path support_marker_path() { return config_dir() / "support-remote-on"; }

bool remote_setting_enabled() {
  ManagedPolicies policies = policy_read_managed();
  if (auto it = policies.find("remote"); it != policies.end()) return it->second == "on";
  std::error_code ec;
  return fs::exists(remote_marker_path(), ec);
}

Result<void> remote_set_enabled(bool on) {
  if (auto allowed = policy_check_setting(policy_read_managed(), "remote", on ? "on" : "off"); !allowed) {
    return allowed;
  }
  const fs::path marker = remote_marker_path();
  if (!on) {
    std::error_code ec;
    fs::remove(marker, ec);
    return {};
  }
  if (auto made = create_dirs(marker.parent_path()); !made) return made;
  return write_file_atomic(marker, "1");
}

void support_clear_remote_marker() {
  std::error_code ec;
  fs::remove(support_marker_path(), ec);
}

}  // namespace quelt
