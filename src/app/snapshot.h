// One picture of the running host as the app sees it, taken off the UI thread
// once a second: the state files of the configuration folder always, and the
// host's own lists over the control socket only while its status file is
// fresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/rules.h"
#include "app/rows.h"
#include "policy/managed.h"
#include "push/store.h"
#include "settings/settings.h"
#include "state/status.h"

namespace quelt::app {

struct PushDevice {
  push::Subscription subscription;
  std::string label;
  bool operator==(const PushDevice&) const = default;
};

struct HostSnapshot {
  std::optional<Status> status;
  bool launcher_installed = false;
  Settings settings;
  // Whether the secret side files are there; never their content.
  bool has_oidc_secret = false;
  bool has_ldap_bind_password = false;
  bool has_scim_token = false;
  bool remote_on = false;
  size_t fleet_openers = 0;
  std::optional<std::string> remote_link;
  std::vector<ConnectionEntry> history;  // newest first
  std::string token;
  std::optional<std::string> microphone;
  ManagedPolicies policies;
  std::vector<PushDevice> push_devices;
  std::vector<Rule> access_rules;
  bool rules_from_settings = false;
  uint64_t now = 0;
  std::vector<DeviceRow> devices;
  std::vector<std::string> used_links;  // the hashes of the links already opened

  // From the host, while it runs.
  std::vector<ViewerRow> viewers;
  std::vector<PendingRow> pending;
  std::vector<ChatLine> messages;
  bool agents_paused = false;
  bool agents_stopped = false;
  std::vector<QuestionRow> questions;
  bool privacy_on = false;
  bool privacy_screen = true;  // the running host has one (unknown: yes)

  bool agents_enabled = false;
  bool agents_public = false;
  std::vector<ClientPair> clients_requesting;
  std::vector<ClientPair> clients_installed;
  std::vector<AgentRow> agent_grants;
  std::vector<std::string> agent_activity;

  std::optional<std::string> local_address;

  bool operator==(const HostSnapshot&) const = default;
};

// The running host has no privacy screen: its rows are drawn off, and say so
// after their description.
inline bool privacy_screen_missing(const HostSnapshot& s) { return s.status.has_value() && !s.privacy_screen; }
inline constexpr std::string_view kPrivacyScreenMissing =
    " Not available on this computer: its display can't be darkened.";

// The agents' part of two snapshots alike.
bool store_state_equal(const HostSnapshot& a, const HostSnapshot& b);
// Cheap parts first, then lists, then nested records; the time of taking and
// the status's `updated` heartbeat are left out.
bool snapshots_equal(const HostSnapshot& a, const HostSnapshot& b);

struct SnapshotOptions {
  // The control socket; none: this configuration folder's.
  std::optional<std::filesystem::path> socket;
  // Each pipe request's limit, so that a host that hangs empties its parts
  // instead of holding the once-a-second loop.
  std::chrono::milliseconds pipe_limit = std::chrono::seconds(2);
};

// Blocking; never fails (every part that can't be read is empty).
HostSnapshot app_snapshot_load(const SnapshotOptions& options = {});

// The port after the last ":" of the host's URL (trailing "/" removed) when
// it is 1 to 5 digits with an optional "+" and fits 16 bits.
std::optional<uint16_t> status_url_port(std::string_view url);
// The address, with ":" and the port when that port counts and isn't 8080.
std::string local_address_text(std::string_view ip, std::string_view url);

// This computer's host key as base64url, read only: the host makes the key
// under its lock, the app never does. None when missing or not a key.
std::optional<std::string> host_public_key_read();

}  // namespace quelt::app
