// The program's inbound firewall rule, in firewalld's terms: a service
// `quelt-<8 hex of the SHA-256 of the program's path>` (short name "Quelt",
// description the program's path, the host's web TCP and WebTransport UDP
// ports), enabled in the default zone for scope Any, admitted from the two
// tailnet ranges by rich rules for Tailscale, and absent for Loopback. The
// listing reads these back as rule records. Without firewalld, an nftables
// input hook whose policy drops is the only thing that would block the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt {

enum class FirewallScope { Any, Tailscale, Loopback };

// "any", "tailscale", "loopback".
std::string_view firewall_scope_word(FirewallScope scope);
// The first text, trimmed, when it is exactly a word; else the second; else nothing.
std::optional<FirewallScope> firewall_scope_parse(std::optional<std::string_view> first,
                                                  std::optional<std::string_view> second = std::nullopt);

inline constexpr int kFirewallPrivateProfile = 2;

struct FirewallRule {
  std::string program;  // the rule's program path, empty when it has none
  std::string name;
  std::string remote;  // "any", or the admitted addresses joined by ","
  int profiles = kFirewallPrivateProfile;
  bool enabled = true;
  bool inbound = true;
  bool allow = true;
};

enum class FirewallRuleState { Allowed, Blocked, NoRule, Unknown };

// Paths compare exactly: two spellings are two files here.
bool firewall_same_program(std::string_view rule_program, const std::filesystem::path& program);
// The rules of `program`, in their order.
std::vector<FirewallRule> firewall_rules_collect(const std::vector<FirewallRule>& rules,
                                                 const std::filesystem::path& program);
// The name, trimmed, is "quelt" in any case.
bool firewall_rule_is_ours(const FirewallRule& rule);
// Yes, no, or nothing when the rules couldn't be listed.
std::optional<bool> firewall_rule_present(const Result<std::vector<FirewallRule>>& rules,
                                          const std::filesystem::path& program);
// Among the enabled inbound private-profile rules of the program a block wins.
FirewallRuleState firewall_rule_state(const Result<std::vector<FirewallRule>>& rules,
                                      const std::filesystem::path& program);
// The other enabled inbound allow rules' trimmed names ("(unnamed)" for none).
std::vector<std::string> firewall_other_allow_names(const std::vector<FirewallRule>& rules);

// One remote-address entry in its canonical form (the tailnet ranges in
// every spelling become "100.64.0.0/10" and "fd7a:115c:a1e0::/48").
std::string firewall_normalize_remote(std::string_view entry);
// Whether a rule's remote-address text admits exactly what the scope wants.
bool firewall_remote_matches(FirewallScope scope, std::string_view remote);
// For Loopback: the program has no rule of ours; otherwise exactly one,
// enabled, inbound, allowing, on the private profile alone, matching the scope.
bool firewall_rule_in_scope(const Result<std::vector<FirewallRule>>& rules, const std::filesystem::path& program,
                            FirewallScope scope);

inline constexpr const char* kTailnetRanges[] = {"100.64.0.0/10", "fd7a:115c:a1e0::/48"};

// What the rule admits: the host's web (TCP) and WebTransport (UDP) ports,
// its standard HTTPS port (TCP) when it serves one, and the ports its
// forwarded apps are served on (TCP).
struct FirewallPorts {
  uint16_t tcp = 8080;
  uint16_t udp = 4433;
  uint16_t https = 0;  // none
  std::vector<uint16_t> forward = {};

  bool operator==(const FirewallPorts&) const = default;
};

// The firewall the rule lives in: listing and the three changes. Changes
// report nothing; a fresh listing decides whether they worked.
class FirewallBackend {
 public:
  virtual ~FirewallBackend() = default;
  // firewalld runs: the rules are its services.
  virtual bool managed() = 0;
  // Without firewalld: an nftables input hook drops by default.
  virtual bool inbound_dropped() = 0;
  virtual Result<std::vector<FirewallRule>> list() = 0;
  virtual void add(const std::filesystem::path& program, FirewallScope scope) = 0;
  virtual void change(const std::filesystem::path& program, FirewallScope scope) = 0;
  virtual void remove(const std::filesystem::path& program) = 0;
  virtual FirewallPorts ports() const = 0;
};

// `quelt-` and the first 8 hex digits of the path's SHA-256.
std::string firewalld_service_name(const std::filesystem::path& program);
// firewall-cmd (and nft without it) through the process runner: arguments,
// never a shell line.
std::unique_ptr<FirewallBackend> firewalld_backend(FirewallPorts ports);

// `firewall.log` in the machine's log folder; one line per message.
std::filesystem::path firewall_log_path();
void firewall_log(std::string_view message);
// `firewall-scope` in the machine folder: the word saved for the next upgrade.
std::filesystem::path firewall_scope_path();
std::optional<std::string> firewall_scope_load();
Result<void> firewall_scope_save(FirewallScope scope);
Result<void> firewall_scope_delete();
// Tests put the log and the machine folder elsewhere.
void firewall_paths_override(std::optional<std::filesystem::path> log, std::optional<std::filesystem::path> machine);

// Makes the program's rule match the scope; true when a fresh listing shows it.
bool firewall_apply(FirewallBackend& fw, const std::filesystem::path& program, FirewallScope scope);
// firewall_apply, then the scope saved; the result is the apply's.
bool firewall_apply_and_save(FirewallBackend& fw, const std::filesystem::path& program, FirewallScope scope);
// Deletes the program's rules named "Quelt"; true when none is left.
bool firewall_remove_rule(FirewallBackend& fw, const std::filesystem::path& program);

// Effective uid 0.
bool process_is_elevated();
// The `--apply-firewall-rule` helper mode with the arguments after it.
bool firewall_apply_mode(FirewallBackend& fw, const std::vector<std::string>& args, bool elevated);

}  // namespace quelt
