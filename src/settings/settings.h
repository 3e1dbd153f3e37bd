// The record of every persisted host setting that is not a secret, and its
// file `settings.json` in the configuration folder. Nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt {

struct Settings {
  bool ask_guests = false;
  bool ask_everyone = false;
  bool tailnet_members = false;
  bool nearby_off = false;        // stored inverted: `nearby` is on when false
  bool account_open_off = false;  // stored inverted
  bool record = false;
  std::optional<std::filesystem::path> recordings_dir;
  bool privacy = false;
  bool hevc = false;
  bool lid_awake = false;
  bool agent_shell = false;
  std::vector<uint16_t> forward_ports;
  std::vector<std::string> bind;  // canonical IP texts or "tailscale"; empty: 0.0.0.0
  std::optional<std::string> name;
  std::optional<std::string> accent;
  std::optional<std::string> relay;
  std::vector<std::string> allowed_hosts;
  std::vector<std::string> allowed_origins;
  std::optional<std::string> oidc_issuer;
  std::optional<std::string> oidc_client_id;
  std::vector<std::string> oidc_allow;
  bool oidc_view_only = false;
  std::vector<std::string> posture_tailnet_tags;
  std::vector<std::string> posture_os;
  uint32_t posture_min_browser = 0;
  bool posture_passkey_uv = false;
  std::optional<std::string> ldap_url;
  std::optional<std::string> ldap_user_dn;
  std::optional<std::string> ldap_base_dn;
  std::optional<std::string> ldap_user_filter;
  std::optional<std::string> ldap_bind_dn;
  std::optional<std::string> ldap_group_attr;

  bool operator==(const Settings&) const = default;
};

// The systems a posture rule may name, as posture-os takes them.
inline const std::vector<std::string>& posture_known_systems() {
  static const std::vector<std::string> known = {"macos", "ios", "windows", "linux", "android", "chromeos"};
  return known;
}

// `settings.json` in the configuration folder.
std::filesystem::path settings_path();

// `settings.lock` beside it: held while settings.json or a secret side file
// is rewritten, so the app and the command line never undo each other.
std::filesystem::path settings_lock_path();

// Parses the file's bytes: exactly one object; unknown keys ignored, missing
// keys at their defaults; a key twice or a value of the wrong type fails.
Result<Settings> settings_from_json(std::string_view bytes);

// The written form: all 32 keys in file order, pretty, no final line feed.
Result<std::string> settings_to_json(const Settings& settings);

// What is on disk: the record, or why it could not be taken.
struct StoredSettings {
  enum class State { kMissing, kValid, kInvalid };
  State state = State::kMissing;
  Settings settings;    // defaults unless valid
  std::string problem;  // for kInvalid: the read or parse error
};
StoredSettings settings_read_stored();

// The record from disk; defaults when missing, unreadable or invalid. Silent.
Settings settings_read_file();

// `recordings_dir` when set, else Videos/Quelt in the home folder.
std::filesystem::path default_recordings_dir(const Settings& settings);

}  // namespace quelt
