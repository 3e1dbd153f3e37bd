#include "admin/state.h"

#include <algorithm>

#include "access/passes.h"
#include "access/store.h"
#include "admin/answers.h"
#include "admin/groups.h"
#include "admin/machines.h"
#include "admin/records.h"
#include "base/clock.h"
#include "base/version.h"
#include "paths/paths.h"
#include "platform/wol.h"
#include "session/host_viewers.h"
#include "settings/groups.h"
#include "settings/keys.h"
#include "settings/store.h"
#include "state/connlog.h"
#include "state/remote_switch.h"
#include "state/status.h"
#include "tailscale/cli.h"
#include "testmode/switch.h"
#include "web/identity.h"

namespace quelt::admin {

namespace {

std::vector<messages::pipe::ViewerEntry> viewer_rows(const session::ViewerList& list) {
  std::vector<messages::pipe::ViewerEntry> entries;
  session::json_viewer_objects_fold(*list.subscribe().current(), filetime_now(), entries);
  return entries;
}

std::vector<PendingRow> pending_rows(const session::Approvals& approvals) {
  std::vector<PendingRow> out;
  for (const auto& p : approvals.pending()) out.push_back({p.id, p.who, p.since});
  return out;
}

std::vector<LogRow> log_rows() {
  auto entries = connlog_read(kStateLogEntries);
  std::vector<LogRow> out;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) out.push_back({*it, connlog_format_entry(*it)});
  return out;
}

}  // namespace

std::vector<SettingRow> admin_settings_fold(const Settings& settings, const std::vector<SettingKey>& keys) {
  std::vector<SettingRow> out;
  for (const auto& key : keys) {
    auto value = settings_get(settings, key.key);
    out.push_back({std::string(key.key), value ? *value : std::string(), std::string(key.help)});
  }
  return out;
}

namespace {

bool on_tailnet() {
  auto status = status_snapshot();
  return status && status->url && status->url->starts_with("https://");
}

std::vector<tailscale::TailnetPeer> machine_list() {
  if (test_mode_enabled()) return admin_test_machines();
  auto status = tailscale::tailscale_run_blocking({"status", "--json"});
  if (!status) return {};
  return tailscale::tailnet_peers_of(*status);
}

}  // namespace

AdminFiles admin_files_default() {
  return AdminFiles{access_store_path(), config_dir() / "groups.json", config_dir() / "peers.json"};
}

web::Response admin_state(const AdminFiles& files, const session::HostViewers& viewers) {
  StateAnswer out;
  out.settings = admin_settings_fold(settings_load(), setting_keys());
  out.viewers = viewer_rows(viewers.list);
  out.passes = access_read_unexpired(files.access_store);
  out.log = log_rows();
  out.pending = pending_rows(viewers.approvals);
  out.groups = admin_groups_load(files.groups);
  out.version = kVersion;
  out.name = web::computer_display_name();
  out.remote = remote_setting_enabled();
  out.on_tailnet = on_tailnet();
  return admin_ok(out);
}

web::Response admin_machines(const AdminFiles& files) {
  const auto peers = machine_list();
  const auto groups = admin_groups_load(files.groups);
  return admin_ok(
      MachinesAnswer{admin_machine_entries(peers, groups, wol_peers_load(files.peers), test_mode_enabled()), groups});
}

}  // namespace quelt::admin
