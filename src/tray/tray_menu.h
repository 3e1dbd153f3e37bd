// The tray's menu as rows over a snapshot of the host's state: a pure
// function, so the rows, their ids and their states can be checked alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "policy/managed.h"
#include "session/viewers.h"

namespace quelt::session {
class HostViewers;
}

namespace quelt::tray {

// The command of each row that can be chosen; 0 for those that can't.
enum TrayCommand : int32_t {
  kNone = 0,
  kOpenApp = 1,
  kUpdate = 2,
  kSendMessage = 3,
  kPrivacy = 4,
  kOpenBrowser = 5,
  kCopyAddress = 6,
  kDisconnectAll = 7,
  kRemoteAccess = 8,
  kAskGuests = 9,
  kRevokeLinks = 10,
  kHistory = 11,
  kOpenLogs = 12,
  kQuit = 13,
  kFirstViewer = 1000,  // + i for the i-th viewer of the snapshot
};

struct TrayMenuState {
  std::vector<session::ViewerInfo> viewers;
  uint64_t now = 0;  // FILETIME, for the viewers' ages
  std::string version;
  std::optional<std::string> update;  // a newer version to install
  bool update_started = false;
  bool privacy_available = false;
  bool privacy_on = false;
  std::optional<std::string> address;  // the live status's address
  bool remote_on = false;
  bool ask_guests = false;
  ManagedPolicies policies;
};

struct TrayMenuRow {
  int32_t command = kNone;
  std::string text;  // empty for a separator
  bool separator = false;
  bool enabled = true;
  std::optional<bool> checked;  // rows that show a state have a check mark
  bool operator==(const TrayMenuRow&) const = default;
};

std::vector<TrayMenuRow> tray_menu_rows(const TrayMenuState& state);

// The state now: the viewer list, the live status, the update check, the
// managed policies, privacy, remote access and the settings.
// `update_started`: the tray started an update while the process runs.
TrayMenuState tray_menu_state_now(session::HostViewers& viewers, bool update_started);

}  // namespace quelt::tray
