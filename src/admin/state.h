// The admin page's reading endpoints: the host's live state and recent
// activity, the owner's machines with their groups and MAC addresses.
#pragma once

#include <filesystem>

#include "web/router.h"

namespace quelt::admin {

inline constexpr size_t kStateLogEntries = 200;

struct AdminFiles {
  std::filesystem::path access_store;  // access.json
  std::filesystem::path groups;        // groups.json
  std::filesystem::path peers;         // peers.json
};
// The files of the configuration folder.
AdminFiles admin_files_default();

// GET /admin/api/state: viewers, pending, passes, log (newest first),
// settings with their help, groups, version, name, remote, on_tailnet.
// Blocking.
web::Response admin_state(const AdminFiles& files);

// GET /admin/api/machines: {"machines": [...], "groups": [...]}; test mode's
// fixed list, else `tailscale status --json` (no machines when it fails).
// Blocking.
web::Response admin_machines(const AdminFiles& files);

}  // namespace quelt::admin
