#include "settings/rows.h"

#include <algorithm>
#include <functional>

#include "agents/funnel.h"
#include "agents/store.h"
#include "base/number.h"
#include "base/text.h"
#include "platform/power.h"
#include "policy/managed.h"
#include "secrets/random.h"
#include "settings/forward_address.h"
#include "settings/keys.h"
#include "settings/side_files.h"

namespace quelt::settings_rows {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSampleHost = "desk.example.com";
constexpr std::string_view kSampleSuffix = ".example.com";
constexpr std::string_view kSampleOrigin = "https://app.example.com";

Result<Effect> no_effect() { return Effect(); }

Result<bool> parse_on_off(std::string_view v) {
  std::string t = text::ascii_lower(v);
  if (t == "on" || t == "yes" || t == "true" || t == "1") return true;
  if (t == "off" || t == "no" || t == "false" || t == "0") return false;
  return make_error("expected on or off");
}

std::string on_off(bool on) { return on ? "on" : "off"; }

SettingRow on_off_key(std::string_view key, std::string_view help, FileSlot file, bool Settings::*field,
                      bool inverted = false) {
  return {key,
          help,
          file,
          field,
          [=](Settings& s, std::string_view v) -> Result<Effect> {
            auto on = parse_on_off(v);
            if (!on) return on.error();
            s.*field = *on != inverted;
            return no_effect();
          },
          [=](const Settings& s) { return on_off(s.*field != inverted); }};
}

// A text field whose empty value clears it; `check` gives what to store.
SettingRow text_key(std::string_view key, std::string_view help, FileSlot file,
                    std::optional<std::string> Settings::*field,
                    std::function<Result<std::string>(std::string_view)> check = nullptr) {
  return {key,
          help,
          file,
          field,
          [=](Settings& s, std::string_view v) -> Result<Effect> {
            if (v.empty()) {
              (s.*field).reset();
              return no_effect();
            }
            if (!check) {
              s.*field = std::string(v);
              return no_effect();
            }
            auto stored = check(v);
            if (!stored) return stored.error();
            s.*field = std::move(*stored);
            return no_effect();
          },
          [=](const Settings& s) { return (s.*field).value_or(""); }};
}

// Split at commas and spaces, each piece trimmed and lower-cased.
std::vector<std::string> list_split(std::string_view v) {
  std::vector<std::string> out;
  for (std::string_view piece : text::split_any(v, ", ")) {
    std::string_view t = text::trim(piece);
    if (!t.empty()) out.push_back(text::ascii_lower(t));
  }
  return out;
}

// `check` gives the entry to store, or the error for it.
SettingRow list_key(std::string_view key, std::string_view help, FileSlot file,
                    std::vector<std::string> Settings::*field, std::function<Result<std::string>(std::string)> check) {
  return {key,
          help,
          file,
          field,
          [=](Settings& s, std::string_view v) -> Result<Effect> {
            std::vector<std::string> out;
            for (auto& entry : list_split(v)) {
              auto stored = check(std::move(entry));
              if (!stored) return stored.error();
              out.push_back(std::move(*stored));
            }
            s.*field = std::move(out);
            return no_effect();
          },
          [=](const Settings& s) { return text::join(s.*field, ","); }};
}

// Secrets live in owner-only side files, never in the record.
SettingRow secret_key(std::string_view key, std::string_view help, std::string_view file,
                      std::function<Result<std::string>(std::string_view)> make = nullptr) {
  return {key,
          help,
          {},
          {},
          [=](Settings&, std::string_view v) -> Result<Effect> {
            if (v.empty()) {
              return Effect([=]() -> Result<void> {
                side_file_remove(file);
                return {};
              });
            }
            std::string secret(v);
            if (make) {
              auto made = make(v);
              if (!made) return made.error();
              secret = std::move(*made);
            }
            return Effect([=] { return side_file_write(file, secret); });
          },
          [=](const Settings&) { return side_file_read(file) ? std::string("(set)") : std::string(); }};
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Result<std::string> clean_name(std::string_view v) {
  std::string out;
  size_t pos = 0, kept = 0;
  while (pos < v.size() && kept < 40) {
    char32_t c = *text::utf8_next(v, pos);  // checked as UTF-8 by settings_set
    if (is_control(c)) continue;
    text::utf8_append(out, c);
    ++kept;
  }
  return out;
}

}  // namespace

const std::vector<SettingRow>& setting_rows() {
  static const std::vector<SettingRow> rules = [] {
    std::vector<SettingRow> r;
    r.push_back(on_off_key("ask-guests", "on/off: ask before a guest (magic link) connects", {"ask_guests", 0},
                           &Settings::ask_guests));
    r.push_back(
        on_off_key("ask-everyone", "on/off: ask before anyone connects", {"ask_everyone", 1}, &Settings::ask_everyone));
    r.push_back(on_off_key("tailnet-members", "on/off: anyone on this tailnet connects without the token, as a guest",
                           {"tailnet_members", 2}, &Settings::tailnet_members));
    r.push_back(on_off_key("nearby",
                           "on/off: computers on the same network find this "
                           "one, and can ask to connect",
                           {"nearby_off", 3}, &Settings::nearby_off, true));
    r.push_back(on_off_key("account-open",
                           "on/off: your Quelt account's passkey can open this "
                           "computer (once it's pinned here by quelt account add)",
                           {"account_open_off", 4}, &Settings::account_open_off, true));
    r.push_back(on_off_key("record", "on/off: record every session", {"record", 5}, &Settings::record));
    r.push_back({"recordings-dir",
                 "folder for recordings",
                 {"recordings_dir", 6},
                 &Settings::recordings_dir,
                 [](Settings& s, std::string_view v) -> Result<Effect> {
                   if (v.empty()) {
                     s.recordings_dir.reset();
                   } else {
                     s.recordings_dir = fs::path(std::string(v));
                   }
                   return no_effect();
                 },
                 [](const Settings& s) { return default_recordings_dir(s).string(); }});
    r.push_back(on_off_key("privacy", "on/off: blank this screen and block local input while viewed", {"privacy", 7},
                           &Settings::privacy));
    r.push_back(on_off_key(
        "hevc", "on/off: use HEVC when every viewer supports it (this build encodes H.264 only, so it changes nothing)",
        {"hevc", 8}, &Settings::hevc));
    r.push_back({"lid-awake",
                 "on/off: stay awake with the lid closed while on power (laptops: "
                 "closing the lid does nothing while plugged in)",
                 {"lid_awake", 9},
                 &Settings::lid_awake,
                 [](Settings& s, std::string_view v) -> Result<Effect> {
                   auto on = parse_on_off(v);
                   if (!on) return on.error();
                   const bool was = s.lid_awake;
                   s.lid_awake = *on;
                   if (*on == was) return no_effect();
                   if (*on) return Effect([] { return platform::lid_power().apply(); });
                   return Effect([] { return platform::lid_power().restore(); });
                 },
                 [](const Settings& s) { return on_off(s.lid_awake); }});
    r.push_back({"agent-shell",
                 "on/off: your own agents (quelt mcp) may run shell commands "
                 "here, not just use the screen",
                 {"agent_shell", 10},
                 &Settings::agent_shell,
                 [](Settings& s, std::string_view v) -> Result<Effect> {
                   auto on = parse_on_off(v);
                   if (!on) return on.error();
                   if (*on) {
                     if (auto allowed = policy_require(policy_read_managed(), "terminal"); !allowed)
                       return allowed.error();
                   }
                   s.agent_shell = *on;
                   return no_effect();
                 },
                 [](const Settings& s) { return on_off(s.agent_shell); }});
    r.push_back({"agents",
                 "on/off: AI agents on other devices may ask to use this "
                 "computer (quelt agents)",
                 {},
                 {},
                 [](Settings&, std::string_view v) -> Result<Effect> {
                   auto on = parse_on_off(v);
                   if (!on) return on.error();
                   return Effect([on = *on] { return agents_set_enabled(on); });
                 },
                 [](const Settings&) { return on_off(agents_store_load_with_policy().enabled); }});
    r.push_back({"forward-ports",
                 "comma-separated ports owner devices may open, e.g. 3000,8888; each app is reached at this "
                 "computer's address on its port plus 10000 (3000 at :13000; from 55536 on, minus 10000), its way "
                 "in /fwd/PORT/",
                 {"forward_ports", 11},
                 &Settings::forward_ports,
                 [](Settings& s, std::string_view v) -> Result<Effect> {
                   std::vector<uint16_t> ports;
                   for (std::string_view piece : text::split_any(v, ", ")) {
                     auto port = parse_decimal<uint16_t>(piece);
                     if (!port) return make_error(std::string(piece) + " isn't a port");
                     ports.push_back(*port);
                   }
                   // Each app needs a listener of its own, or one would answer for another.
                   if (auto clash = forward_ports_refusal(ports, forward_own_ports())) {
                     return make_error(std::move(*clash));
                   }
                   s.forward_ports = std::move(ports);
                   return no_effect();
                 },
                 [](const Settings& s) {
                   std::vector<std::string> parts;
                   for (uint16_t p : s.forward_ports) parts.push_back(std::to_string(p));
                   return text::join(parts, ",");
                 }});
    r.push_back({"bind",
                 "listen addresses, comma-separated (or tailscale); default "
                 "0.0.0.0; applies on restart",
                 {"bind", 12},
                 &Settings::bind,
                 [](Settings& s, std::string_view v) -> Result<Effect> {
                   if (v.empty()) {
                     s.bind.clear();
                     return no_effect();
                   }
                   auto addrs = parse_listen_addresses(v);
                   if (!addrs) return addrs.error();
                   s.bind = std::move(*addrs);
                   return no_effect();
                 },
                 [](const Settings& s) { return s.bind.empty() ? std::string("0.0.0.0") : text::join(s.bind, ","); }});
    r.push_back({"name",
                 "name shown in the viewer",
                 {"name", 13},
                 &Settings::name,
                 [](Settings& s, std::string_view v) -> Result<Effect> {
                   std::string name = *clean_name(v);
                   if (name.empty()) {
                     s.name.reset();
                   } else {
                     s.name = std::move(name);
                   }
                   return no_effect();
                 },
                 [](const Settings& s) { return s.name.value_or(""); }});
    r.push_back(text_key("accent", "viewer accent colour, e.g. #ff8800", {"accent", 14}, &Settings::accent,
                         [](std::string_view v) -> Result<std::string> {
                           if (v.size() != 7 || v[0] != '#' || !std::all_of(v.begin() + 1, v.end(), is_hex)) {
                             return make_error("expected a colour like #ff8800");
                           }
                           // One spelling, so a colour matches its swatch however it was typed.
                           std::string lower(v);
                           std::transform(lower.begin(), lower.end(), lower.begin(),
                                          [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                           return lower;
                         }));
    r.push_back(text_key("relay", "self-hosted remote-access server, e.g. https://relay.example.com", {"relay", 15},
                         &Settings::relay, normalize_https_url));
    r.push_back(list_key("allowed-hosts",
                         "more names this computer is opened at, e.g. desk.example.com or "
                         ".example.com (behind your own proxy)",
                         {"allowed_hosts", 16}, &Settings::allowed_hosts, [](std::string e) -> Result<std::string> {
                           if (e != "*" &&
                               (e.find("://") != std::string::npos || e.find_first_of("@/") != std::string::npos)) {
                             return make_error(e + " isn't a host name; use e.g. " + std::string(kSampleHost) + " or " +
                                               std::string(kSampleSuffix));
                           }
                           return e;
                         }));
    r.push_back(list_key("allowed-origins",
                         "sites whose pages may call this computer, e.g. "
                         "https://app.example.com",
                         {"allowed_origins", 17}, &Settings::allowed_origins, [](std::string e) -> Result<std::string> {
                           while (!e.empty() && e.back() == '/') e.pop_back();
                           if (e == "*") return e;
                           std::string_view rest;
                           if (e.starts_with("http://")) {
                             rest = std::string_view(e).substr(7);
                           } else if (e.starts_with("https://")) {
                             rest = std::string_view(e).substr(8);
                           }
                           if (rest.empty() || rest.find_first_of("/@") != std::string_view::npos) {
                             return make_error(e + " isn't an origin; use e.g. " + std::string(kSampleOrigin));
                           }
                           return e;
                         }));
    r.push_back(text_key("oidc-issuer", "single sign-on provider, e.g. https://accounts.google.com",
                         {"oidc_issuer", 18}, &Settings::oidc_issuer, normalize_https_url));
    r.push_back(text_key("oidc-client-id", "the OAuth client id registered with that provider", {"oidc_client_id", 19},
                         &Settings::oidc_client_id, [](std::string_view v) -> Result<std::string> {
                           size_t pos = 0;
                           bool ok = v.size() <= 512;
                           while (ok && pos < v.size()) {
                             char32_t c = *text::utf8_next(v, pos);
                             if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) ok = false;
                           }
                           if (!ok) return make_error("that doesn't look like a client id");
                           return std::string(v);
                         }));
    r.push_back(secret_key("oidc-client-secret", "its client secret (stored separately, owner-only)", kOidcSecretFile));
    r.push_back(list_key("oidc-allow", "who may sign in: emails or @domain, comma-separated", {"oidc_allow", 20},
                         &Settings::oidc_allow, [](std::string e) -> Result<std::string> {
                           bool ok;
                           if (e.starts_with('@')) {
                             std::string_view domain = std::string_view(e).substr(1);
                             ok = domain.find('.') != std::string_view::npos &&
                                  domain.find('@') == std::string_view::npos;
                           } else {
                             size_t at = e.find('@');
                             ok = at != std::string::npos && at > 0 && e.find('.', at) != std::string::npos;
                           }
                           if (!ok) return make_error(e + " isn't an email or @domain");
                           return e;
                         }));
    r.push_back(list_key("posture-tailnet-tags", "tailnet devices must carry one of these tags, e.g. tag:trusted",
                         {"posture_tailnet_tags", 22}, &Settings::posture_tailnet_tags,
                         [](std::string e) -> Result<std::string> { return e.starts_with("tag:") ? e : "tag:" + e; }));
    r.push_back(list_key("posture-os", "allowed operating systems, e.g. macos,ios,windows", {"posture_os", 23},
                         &Settings::posture_os, [](std::string e) -> Result<std::string> {
                           const auto& kKnown = posture_known_systems();
                           if (std::find(kKnown.begin(), kKnown.end(), e) == kKnown.end()) {
                             return make_error("unknown OS " + e + "; use " + text::join(kKnown, ", "));
                           }
                           return e;
                         }));
    r.push_back({"posture-min-browser",
                 "oldest browser major version let in, e.g. 120 (0: any)",
                 {"posture_min_browser", 24},
                 &Settings::posture_min_browser,
                 [](Settings& s, std::string_view v) -> Result<Effect> {
                   if (v.empty()) {
                     s.posture_min_browser = 0;
                     return no_effect();
                   }
                   auto n = parse_decimal<uint32_t>(v);
                   if (!n) return make_error("expected a version number like 120");
                   s.posture_min_browser = *n;
                   return no_effect();
                 },
                 [](const Settings& s) { return std::to_string(s.posture_min_browser); }});
    r.push_back(on_off_key("posture-require-passkey-uv", "on/off: passkey links need Face ID, Touch ID or a PIN",
                           {"posture_passkey_uv", 25}, &Settings::posture_passkey_uv));
    r.push_back({"oidc-scope",
                 "full or view-only: what SSO users may do (quelt acl for more)",
                 {"oidc_view_only", 21},
                 &Settings::oidc_view_only,
                 [](Settings& s, std::string_view v) -> Result<Effect> {
                   if (v.empty() || v == "full") {
                     s.oidc_view_only = false;
                   } else if (v == "view-only") {
                     s.oidc_view_only = true;
                   } else {
                     return make_error("expected full or view-only");
                   }
                   return no_effect();
                 },
                 [](const Settings& s) { return std::string(s.oidc_view_only ? "view-only" : "full"); }});
    r.push_back(text_key("ldap-url", "directory sign-in server, ldaps://… or ldap://… (StartTLS)", {"ldap_url", 26},
                         &Settings::ldap_url, [](std::string_view v) -> Result<std::string> {
                           auto bad = [] { return make_error("expected ldaps://host or ldap://host"); };
                           size_t prefix = v.starts_with("ldaps://") ? 8 : v.starts_with("ldap://") ? 7 : 0;
                           if (prefix == 0 || v.find(' ') != std::string_view::npos) return bad();
                           while (!v.empty() && v.back() == '/') v.remove_suffix(1);
                           if (v.size() <= prefix) return bad();
                           return std::string(v);
                         }));
    r.push_back(text_key("ldap-user-dn", "bind DN with {user}, e.g. uid={user},ou=people,dc=example,dc=com",
                         {"ldap_user_dn", 27}, &Settings::ldap_user_dn, [](std::string_view v) -> Result<std::string> {
                           if (v.find("{user}") == std::string_view::npos)
                             return make_error("the DN needs {user} where the name goes");
                           return std::string(v);
                         }));
    r.push_back(text_key("ldap-base-dn", "or: where to search for the user, e.g. dc=example,dc=com",
                         {"ldap_base_dn", 28}, &Settings::ldap_base_dn));
    r.push_back(text_key("ldap-user-filter", "search filter with {user}, default (|(uid={user})(mail={user}))",
                         {"ldap_user_filter", 29}, &Settings::ldap_user_filter,
                         [](std::string_view v) -> Result<std::string> {
                           if (!v.starts_with('(') || v.find("{user}") == std::string_view::npos) {
                             return make_error("expected a filter like (uid={user})");
                           }
                           return std::string(v);
                         }));
    r.push_back(text_key("ldap-bind-dn", "account to search with (default anonymous)", {"ldap_bind_dn", 30},
                         &Settings::ldap_bind_dn));
    r.push_back(
        secret_key("ldap-bind-password", "its password (stored separately, owner-only)", kLdapBindPasswordFile));
    r.push_back(
        text_key("ldap-group-attr", "attribute listing a user's groups (default memberOf)", {"ldap_group_attr", 31},
                 &Settings::ldap_group_attr, [](std::string_view v) -> Result<std::string> {
                   bool ok = std::all_of(v.begin(), v.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
                   });
                   if (!ok) return make_error("expected an attribute name like memberOf");
                   return std::string(v);
                 }));
    r.push_back(secret_key("scim-token", "bearer token for SCIM provisioning; new makes one", kScimTokenFile,
                           [](std::string_view v) -> Result<std::string> {
                             if (v == "new") return random_hex(24);
                             bool spaced = false;
                             size_t pos = 0;
                             while (pos < v.size()) {
                               if (text::is_space(*text::utf8_next(v, pos))) spaced = true;
                             }
                             if (v.size() < 16 || spaced) return make_error("use at least 16 characters, or new");
                             return std::string(v);
                           }));
    return r;
  }();
  return rules;
}

const std::vector<const SettingRow*>& setting_file_rows() {
  static const std::vector<const SettingRow*> rows = [] {
    std::vector<const SettingRow*> out;
    for (const auto& row : setting_rows()) {
      if (row.file.rank >= 0) out.push_back(&row);
    }
    std::sort(out.begin(), out.end(),
              [](const SettingRow* a, const SettingRow* b) { return a->file.rank < b->file.rank; });
    return out;
  }();
  return rows;
}

}  // namespace quelt::settings_rows
