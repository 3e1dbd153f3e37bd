// The admin page's reading endpoints: the host's live state and recent
// activity, the owner's machines with their groups and MAC addresses.
#pragma once

#include <filesystem>
#include <vector>

#include "admin/records.h"
#include "settings/keys.h"
#include "web/router.h"

namespace quelt {
struct Settings;
}
namespace quelt::session {
class HostViewers;
}

namespace quelt::admin {

inline constexpr size_t kStateLogEntries = 200;

struct AdminFiles {
  std::filesystem::path access_store;  // access.json
  std::filesystem::path groups;        // groups.json
  std::filesystem::path peers;         // peers.json
};
// The files of the configuration folder.
AdminFiles admin_files_default();

// GET /admin/api/state: the viewers and pending requests of `viewers`,
// passes, log (newest first), settings with their help, groups, version,
// name, remote, on_tailnet. Blocking.
web::Response admin_state(const AdminFiles& files, const session::HostViewers& viewers);

// The state's `settings`: {"key","value","help"} for each row of `keys`, in
// order; the value is "" when `settings_get` can't read it.
std::vector<SettingRow> admin_settings_fold(const Settings& settings, const std::vector<SettingKey>& keys);

// GET /admin/api/machines: {"machines": [...], "groups": [...]}; test mode's
// fixed list, else `tailscale status --json` (no machines when it fails).
// Blocking.
web::Response admin_machines(const AdminFiles& files);

}  // namespace quelt::admin
