#include <algorithm>

#include "base/ip.h"
#include "base/text.h"
#include "platform/firewall.h"

namespace quelt {

namespace {

constexpr std::string_view kScopeWords[] = {"any", "tailscale", "loopback"};

std::optional<FirewallScope> word_scope(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view t = text::trim(*text);
  for (size_t i = 0; i < std::size(kScopeWords); ++i) {
    if (t == kScopeWords[i]) return static_cast<FirewallScope>(i);
  }
  return std::nullopt;
}

bool counts(const FirewallRule& r) { return r.enabled && r.inbound && (r.profiles & kFirewallPrivateProfile) != 0; }

}  // namespace

std::string_view firewall_scope_word(FirewallScope scope) { return kScopeWords[static_cast<size_t>(scope)]; }

std::optional<FirewallScope> firewall_scope_parse(std::optional<std::string_view> first,
                                                  std::optional<std::string_view> second) {
  if (auto s = word_scope(first)) return s;
  return word_scope(second);
}

bool firewall_same_program(std::string_view rule_program, const std::filesystem::path& program) {
  return !rule_program.empty() && rule_program == program.string();
}

std::vector<FirewallRule> firewall_rules_collect(const std::vector<FirewallRule>& rules,
                                                 const std::filesystem::path& program) {
  std::vector<FirewallRule> out;
  for (const auto& r : rules) {
    if (firewall_same_program(r.program, program)) out.push_back(r);
  }
  return out;
}

bool firewall_rule_is_ours(const FirewallRule& rule) { return text::ascii_lower(text::trim(rule.name)) == "quelt"; }

std::optional<bool> firewall_rule_present(const Result<std::vector<FirewallRule>>& rules,
                                          const std::filesystem::path& program) {
  if (!rules) return std::nullopt;
  const auto mine = firewall_rules_collect(*rules, program);
  return std::any_of(mine.begin(), mine.end(), firewall_rule_is_ours);
}

FirewallRuleState firewall_rule_state(const Result<std::vector<FirewallRule>>& rules,
                                      const std::filesystem::path& program) {
  if (!rules) return FirewallRuleState::Unknown;
  bool allowed = false;
  for (const auto& r : firewall_rules_collect(*rules, program)) {
    if (!counts(r)) continue;
    if (!r.allow) return FirewallRuleState::Blocked;
    allowed = true;
  }
  return allowed ? FirewallRuleState::Allowed : FirewallRuleState::NoRule;
}

std::vector<std::string> firewall_other_allow_names(const std::vector<FirewallRule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) {
    if (!r.enabled || !r.inbound || !r.allow || firewall_rule_is_ours(r)) continue;
    const std::string_view name = text::trim(r.name);
    out.emplace_back(name.empty() ? "(unnamed)" : name);
  }
  return out;
}

std::string firewall_normalize_remote(std::string_view entry) {
  const std::string t = text::ascii_lower(text::trim(entry));
  if (t == "100.64.0.0/10" || t == "100.64.0.0/255.192.0.0" || t == "100.64.0.0-100.127.255.255") {
    return "100.64.0.0/10";
  }
  const auto slash = t.find('/');
  if (slash != std::string::npos && t.substr(slash + 1) == "48") {
    auto address = ip6_parse(t.substr(0, slash));
    auto tailnet = ip6_parse("fd7a:115c:a1e0::");
    if (address && tailnet && address->bytes == tailnet->bytes) return "fd7a:115c:a1e0::/48";
  }
  return t;
}

bool firewall_remote_matches(FirewallScope scope, std::string_view remote) {
  switch (scope) {
    case FirewallScope::Any: {
      const std::string t = text::ascii_lower(text::trim(remote));
      return t.empty() || t == "any" || t == "*";
    }
    case FirewallScope::Tailscale: {
      std::vector<std::string> entries;
      size_t start = 0;
      for (;;) {
        const size_t comma = remote.find(',', start);
        std::string e = firewall_normalize_remote(remote.substr(start, comma - start));
        if (!e.empty()) entries.push_back(std::move(e));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      std::sort(entries.begin(), entries.end());
      entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
      return entries == std::vector<std::string>{kTailnetRanges[0], kTailnetRanges[1]};
    }
    case FirewallScope::Loopback: return false;
  }
  return false;
}

bool firewall_rule_in_scope(const Result<std::vector<FirewallRule>>& rules, const std::filesystem::path& program,
                            FirewallScope scope) {
  if (!rules) return false;
  std::vector<FirewallRule> ours;
  for (const auto& r : firewall_rules_collect(*rules, program)) {
    if (firewall_rule_is_ours(r)) ours.push_back(r);
  }
  if (scope == FirewallScope::Loopback) return ours.empty();
  if (ours.size() != 1) return false;
  const FirewallRule& r = ours.front();
  return r.enabled && r.inbound && r.allow && r.profiles == kFirewallPrivateProfile &&
         firewall_remote_matches(scope, r.remote);
}

}  // namespace quelt
