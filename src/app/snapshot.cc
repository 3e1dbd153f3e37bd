#include "app/snapshot.h"

#include "access/passes.h"
#include "access/records.h"
#include "access/store.h"
#include "agents/audit.h"
#include "agents/store.h"
#include "app/activity.h"
#include "audio/mic.h"
#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/ip.h"
#include "fleet/fleet.h"
#include "ipc/client.h"
#include "ipc/launcher.h"
#include "json/nlohmann.h"
#include "messages/pipe.h"
#include "nearby/local_ip.h"
#include "secrets/token.h"
#include "service/service_url.h"
#include "settings/side_files.h"
#include "settings/store.h"
#include "state/connlog.h"
#include "state/host_key.h"
#include "state/remote_switch.h"

namespace quelt::app {
namespace {

namespace pipe = messages::pipe;

constexpr size_t kHistoryEntries = 200;
constexpr size_t kActivityEntries = 6;
constexpr uint16_t kDefaultWebPort = 8080;

std::optional<json::Any> ask(const pipe::Request& request, const SnapshotOptions& options) {
  ipc::IpcClientOptions o;
  o.socket = options.socket;
  o.limit = options.pipe_limit;
  auto reply = ipc::ipc_request(request, o);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

std::vector<std::string> activity_lines() {
  std::vector<nlohmann::json> entries;
  for (const auto& entry : agent_audit_tail(kActivityEntries)) {
    nlohmann::json j = nlohmann::json::parse(entry.text(), nullptr, false);
    if (!j.is_discarded()) entries.push_back(std::move(j));
  }
  std::vector<std::string> lines;
  agent_activity_lines(entries, lines);
  return lines;
}

}  // namespace

bool store_state_equal(const HostSnapshot& a, const HostSnapshot& b) {
  return a.agents_paused == b.agents_paused && a.agents_stopped == b.agents_stopped &&
         a.agents_enabled == b.agents_enabled && a.agents_public == b.agents_public && a.privacy_on == b.privacy_on &&
         a.privacy_screen == b.privacy_screen && a.questions == b.questions &&
         a.clients_requesting == b.clients_requesting && a.clients_installed == b.clients_installed &&
         a.agent_grants == b.agent_grants && a.agent_activity == b.agent_activity;
}

// The time of taking and the host's heartbeat change every second even when
// nothing else does; comparing them would redraw the window every second.
// The ages the pages show count minutes, so a new minute of `now` counts.
static bool same_status(const std::optional<Status>& a, const std::optional<Status>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  Status x = *a;
  x.updated = b->updated;
  return x == *b;
}

bool snapshots_equal(const HostSnapshot& a, const HostSnapshot& b) {
  if (a.launcher_installed != b.launcher_installed || a.remote_on != b.remote_on ||
      a.fleet_openers != b.fleet_openers || a.has_oidc_secret != b.has_oidc_secret ||
      a.has_ldap_bind_password != b.has_ldap_bind_password || a.has_scim_token != b.has_scim_token ||
      a.rules_from_settings != b.rules_from_settings || a.local_address != b.local_address ||
      a.remote_link != b.remote_link || a.token != b.token || a.microphone != b.microphone ||
      a.now / 60 != b.now / 60) {
    return false;
  }
  if (a.viewers != b.viewers || a.pending != b.pending || a.messages != b.messages || a.devices != b.devices ||
      a.history != b.history || a.push_devices != b.push_devices || a.access_rules != b.access_rules ||
      a.used_links != b.used_links) {
    return false;
  }
  return store_state_equal(a, b) && same_status(a.status, b.status) && a.settings == b.settings &&
         a.policies == b.policies;
}

std::optional<uint16_t> status_url_port(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  const auto colon = url.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = url.substr(colon + 1);
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty() || port.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string local_address_text(std::string_view ip, std::string_view url) {
  const auto port = status_url_port(url);
  if (!port || *port == kDefaultWebPort) return std::string(ip);
  return std::string(ip) + ":" + std::to_string(*port);
}

std::optional<std::string> host_public_key_read() {
  const auto file = read_file(host_key_path("host-key.pk8"));
  if (!file.bytes) return std::nullopt;
  const auto* data = reinterpret_cast<const uint8_t*>(file.bytes->data());
  auto key = HostKey::from_pkcs8(std::span<const uint8_t>(data, file.bytes->size()));
  if (!key) return std::nullopt;
  return key->public_b64url();
}

HostSnapshot app_snapshot_load(const SnapshotOptions& options) {
  HostSnapshot s;

  // 1. The status counts only while the host keeps rewriting it, and not
  // at all once its process is gone.
  auto status = status_read();
  const bool fresh = status && status_is_current(status->updated, unix_time_s()) && status_host_alive(*status);
  if (fresh) s.status = std::move(status);

  // 2.
  s.launcher_installed = ipc::launcher_installed();
  s.settings = settings_load();
  s.has_oidc_secret = settings_read_oidc_secret().has_value();
  s.has_ldap_bind_password = settings_read_ldap_bind_password().has_value();
  s.has_scim_token = settings_read_scim_token().has_value();
  s.remote_on = remote_setting_enabled();
  s.fleet_openers = fleet_openers_count();

  // 3.
  if (s.remote_on) {
    if (auto key = host_public_key_read()) {
      std::string base = service_base_url();
      while (!base.empty() && base.back() == '/') base.pop_back();
      s.remote_link = base + "/app/#r=" + *key;
    }
  }

  // 4.
  s.history = history_newest_first(connlog_read(kHistoryEntries));
  s.token = std::string(text::trim_ascii(token_read().value_or("")));
  if (auto cable = mic_find_virtual_cable()) s.microphone = cable->name;
  s.policies = policy_read_managed();
  for (auto& subscription : push::push_store_load().subscriptions) {
    std::string label = push_device_label(subscription);
    s.push_devices.push_back({std::move(subscription), std::move(label)});
  }

  // 5.
  s.access_rules = acl_load();
  if (s.access_rules.empty()) {
    s.access_rules = acl_rules_effective();
    s.rules_from_settings = true;
  }

  // 6.
  s.now = unix_time_s();
  s.devices = device_rows(access_read_unexpired(access_store_path()), s.now);
  for (const Link& link : access_read_store(access_store_path()).links)
    if (link.used) s.used_links.push_back(link.hash);

  // 7. A failed request empties its own part only.
  if (fresh) {
    if (auto r = ask(pipe::Viewers{}, options)) s.viewers = viewer_rows(*r);
    if (auto r = ask(pipe::Pending{}, options)) s.pending = pending_rows(*r);
    if (auto r = ask(pipe::ChatLog{}, options)) s.messages = chat_lines(*r);
    if (auto r = ask(pipe::Agent{}, options)) {
      const auto flags = agent_flags(*r);
      s.agents_paused = flags.paused;
      s.agents_stopped = flags.stopped;
      s.privacy_on = flags.privacy;
      s.privacy_screen = flags.privacy_screen;
      s.questions = question_rows(*r);
    }
  }

  // 8.
  const uint64_t grants_now = unix_time_s();
  auto agents = agents_store_load_with_policy();
  s.agents_enabled = agents.enabled;
  s.agents_public = agents.is_public;
  s.clients_requesting = clients_requesting(agents.clients);
  s.clients_installed = clients_installed(agents.clients);
  s.agent_grants = agent_rows(agents.grants, grants_now);
  s.agent_activity = activity_lines();

  // 9.
  if (fresh) {
    if (auto ip = nearby::local_ip_probe())
      s.local_address = local_address_text(ip_text(*ip), s.status->url.value_or(""));
  }
  return s;
}

}  // namespace quelt::app
