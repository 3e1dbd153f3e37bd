#include "admin/state.h"

#include <algorithm>

#include "access/passes.h"
#include "access/store.h"
#include "admin/answers.h"
#include "admin/groups.h"
#include "admin/json.h"
#include "admin/machines.h"
#include "base/version.h"
#include "json/nlohmann.h"
#include "paths/paths.h"
#include "platform/wol.h"
#include "session/approval.h"
#include "session/viewers.h"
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

Json groups_json(const std::vector<MachineGroup>& groups) {
  return std::move(Json::parse(admin_groups_serialize(groups))["groups"]);
}

Json viewers_json() {
  std::vector<messages::pipe::ViewerEntry> entries;
  session::json_viewer_objects_fold(*session::viewers_subscribe().current(), session::filetime_now_precise(), entries);
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(json::to_ordered(e));
  return out;
}

Json pending_json() {
  Json out = Json::array();
  for (const auto& p : session::approval_pending_list()) {
    Json one = Json::object();
    one["id"] = p.id;
    one["who"] = p.who;
    one["since"] = p.since;
    out.push_back(std::move(one));
  }
  return out;
}

Json passes_json(const std::filesystem::path& store) {
  Json out = Json::array();
  for (const auto& pass : access_read_unexpired(store)) out.push_back(Json::parse(pass_summary_serialize(pass)));
  return out;
}

Json log_json() {
  auto entries = connlog_read(kStateLogEntries);
  Json out = Json::array();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    Json one = Json::object();
    one["entry"] = json::to_ordered(*it);
    one["describe"] = connlog_format_entry(*it);
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace

Json admin_settings_fold(const Settings& settings, const std::vector<SettingKey>& keys) {
  Json out = Json::array();
  for (const auto& key : keys) {
    Json one = Json::object();
    one["key"] = std::string(key.key);
    auto value = settings_get(settings, key.key);
    one["value"] = value ? *value : std::string();
    one["help"] = std::string(key.help);
    out.push_back(std::move(one));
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

web::Response admin_state(const AdminFiles& files) {
  Json settings = admin_settings_fold(settings_load(), setting_keys());
  Json viewers = viewers_json();
  Json passes = passes_json(files.access_store);
  Json log = log_json();
  Json out = Json::object();
  out["viewers"] = std::move(viewers);
  out["pending"] = pending_json();
  out["passes"] = std::move(passes);
  out["log"] = std::move(log);
  out["settings"] = std::move(settings);
  out["groups"] = groups_json(admin_groups_load(files.groups));
  out["version"] = kVersion;
  out["name"] = web::computer_display_name();
  out["remote"] = remote_setting_enabled();
  out["on_tailnet"] = on_tailnet();
  return admin_ok(compact(out));
}

web::Response admin_machines(const AdminFiles& files) {
  const auto peers = machine_list();
  const auto groups = admin_groups_load(files.groups);
  Json out = Json::object();
  out["machines"] = admin_machine_entries(peers, groups, wol_peers_load(files.peers), test_mode_enabled());
  out["groups"] = groups_json(groups);
  return admin_ok(compact(out));
}

}  // namespace quelt::admin
