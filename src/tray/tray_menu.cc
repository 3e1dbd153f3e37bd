#include "tray/tray_menu.h"

#include <atomic>

#include "base/clock.h"
#include "base/version.h"
#include "session/host_viewers.h"
#include "settings/store.h"
#include "state/remote_switch.h"
#include "state/status.h"
#include "testmode/switch.h"
#include "update/check.h"

namespace quelt::tray {

namespace {

TrayMenuRow row(int32_t command, std::string text, bool enabled = true, std::optional<bool> checked = std::nullopt) {
  return {command, std::move(text), false, enabled, checked};
}
TrayMenuRow label(std::string text) { return row(kNone, std::move(text), false); }
TrayMenuRow separator() { return {kNone, "", true, true, std::nullopt}; }

}  // namespace

std::vector<TrayMenuRow> tray_menu_rows(const TrayMenuState& s) {
  const auto managed = [&](const char* key) { return s.policies.contains(key); };
  const size_t n = s.viewers.size();
  std::vector<TrayMenuRow> rows;
  rows.push_back(label("Quelt " + s.version));
  rows.push_back(row(kOpenApp, "Open Quelt…"));
  if (s.update_started) {
    rows.push_back(label("Updating…"));
  } else if (s.update) {
    rows.push_back(row(kUpdate, "Update to " + *s.update));
  }
  rows.push_back(separator());
  if (n == 0) {
    rows.push_back(label("No one is viewing this computer"));
  } else if (n == 1) {
    rows.push_back(label("1 viewer (choose to disconnect)"));
  } else {
    rows.push_back(label(std::to_string(n) + " viewers (choose one to disconnect)"));
  }
  for (size_t i = 0; i < n; ++i) {
    rows.push_back(row(kFirstViewer + static_cast<int32_t>(i), "    " + session::viewer_describe(s.viewers[i], s.now)));
  }
  if (n > 0) {
    rows.push_back(row(kSendMessage, "Send a message…"));
    if (s.privacy_available) {
      rows.push_back(row(kPrivacy, "Privacy screen (blank this computer)", !managed("privacy"), s.privacy_on));
    }
  }
  rows.push_back(separator());
  rows.push_back(row(kOpenBrowser, "Open in browser", s.address.has_value()));
  rows.push_back(row(kCopyAddress, "Copy address", s.address.has_value()));
  rows.push_back(separator());
  rows.push_back(row(kDisconnectAll, "Disconnect everyone", n > 0));
  rows.push_back(row(kRemoteAccess, "Remote access from anywhere", !managed("remote"), s.remote_on));
  rows.push_back(row(kAskGuests, "Ask before guests connect", !managed("ask-guests"), s.ask_guests));
  rows.push_back(row(kRevokeLinks, "Revoke all guest links"));
  rows.push_back(row(kHistory, "Connection history"));
  rows.push_back(separator());
  rows.push_back(row(kOpenLogs, "Open logs"));
  rows.push_back(separator());
  rows.push_back(row(kQuit, "Quit Quelt"));
  return rows;
}

TrayMenuState tray_menu_state_now(session::HostViewers& viewers, bool update_started) {
  TrayMenuState s;
  if (auto snapshot = viewers.list.subscribe().current()) s.viewers = *snapshot;
  s.now = filetime_now();
  s.version = kVersion;
  s.update = update::update_available();
  s.update_started = update_started;
  s.policies = policy_read_managed();
  s.privacy_available = session::privacy_screen_available();
  if (!s.viewers.empty() && s.privacy_available) s.privacy_on = viewers.privacy.active();
  if (auto status = status_snapshot()) s.address = status->url;
  s.remote_on = remote_setting_enabled();
  s.ask_guests = settings_load().ask_guests;
  return s;
}

}  // namespace quelt::tray
