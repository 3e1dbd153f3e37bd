#include "cli/setup_windows.h"

#include <algorithm>
#include <string>

#include "base/text.h"

namespace quelt::cli {

namespace {

// The firewall step's words for one scope (and, for any, whether a rule
// already allows).
struct FirewallTexts {
  const char* title;
  const char* note;
  const char* question;
  const char* skipped;
  const char* done;
};

constexpr FirewallTexts kAnyNew = {"Let your other devices connect",
                                   "Windows Defender Firewall blocks incoming connections until a program is allowed.\n"
                                   "Quelt can add a rule for itself on private networks (home, work and Tailscale),\n"
                                   "not public ones like a café's. Windows asks for administrator approval once.",
                                   "Add the rule now?",
                                   "Skipped: Windows will ask when Quelt first starts. Choose Allow there.",
                                   "Quelt can accept connections on private networks"};
constexpr FirewallTexts kAnyAllowed = {
    "Let your other devices connect",
    "Quelt can update its firewall rule so private networks (home, work and Tailscale) can connect, not public "
    "ones like a café's. Windows asks for administrator approval once.",
    "Update the firewall rule now?", "Skipped: the firewall rule was left as it is.",
    "Quelt can accept connections on private networks"};
constexpr FirewallTexts kTailscale = {
    "Limit Quelt's own rule to Tailscale",
    "Quelt's own firewall rule can allow only 100.64.0.0/10 and fd7a:115c:a1e0::/48. Any other allow for this "
    "program is left as it is. Windows asks for administrator approval once.",
    "Update Quelt's firewall rule now?", "Skipped: Quelt's firewall rule was left as it is.",
    "Quelt's firewall rule allows only Tailscale (100.64.0.0/10, fd7a:115c:a1e0::/48)"};
constexpr FirewallTexts kLoopback = {
    "Quelt only listens on this computer",
    "It doesn't need an inbound firewall rule, so Quelt can remove the one named Quelt for this program. Windows "
    "asks for administrator approval once.",
    "Remove the inbound rule now?", "Skipped: the firewall rule was left in place.",
    "Quelt only listens on this computer, so it has no inbound firewall rule"};

const FirewallTexts& texts_for(FirewallScope scope, FirewallRuleState state) {
  switch (scope) {
    case FirewallScope::Tailscale: return kTailscale;
    case FirewallScope::Loopback: return kLoopback;
    case FirewallScope::Any: break;
  }
  return state == FirewallRuleState::Allowed ? kAnyAllowed : kAnyNew;
}

constexpr const char* kNoScope = "Couldn't read the saved listen address, so no firewall rule was added.";

const char* remaining_action(FirewallScope scope) {
  switch (scope) {
    case FirewallScope::Tailscale:
      return "Limit Quelt's own firewall rule to Tailscale (100.64.0.0/10 and fd7a:115c:a1e0::/48). Run `quelt setup`.";
    case FirewallScope::Loopback:
      return "Remove Quelt's inbound firewall rule (it only listens on this computer). Run `quelt setup`.";
    case FirewallScope::Any: break;
  }
  return "Allow Quelt through Windows Defender Firewall on private networks. Run `quelt setup` (asks for "
         "administrator approval once).";
}

Result<std::vector<FirewallRule>> own_rules(const WindowsOps& ops, const std::filesystem::path& exe) {
  auto all = ops.rules();
  if (!all) return all.error();
  return firewall_rules_collect(*all, exe);
}

}  // namespace

WindowsOps windows_ops_default() { return {}; }

Result<void> setup_firewall_step(Prompts& prompts, const WindowsOps& ops) {
  if (auto r = prompts.line(LineKind::kStep, "Windows Defender Firewall"); !r) return r;
  auto exe = ops.exe();
  if (!exe) return exe.error();
  const auto scope = ops.scope();
  if (!scope) return prompts.line(LineKind::kWarning, kNoScope);
  auto rules = own_rules(ops, *exe);
  if (!rules) {
    return prompts.line(LineKind::kWarning,
                        "Couldn't read the firewall's rules; Windows may ask about Quelt when it starts.");
  }
  auto others = firewall_other_allow_names(*rules);
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  if (!others.empty()) {
    const std::string line = std::string("Windows also allows this program through ") +
                             (others.size() == 1 ? "another rule" : "other rules") + ": " + text::join(others, ", ") +
                             ".";
    if (auto r = prompts.line(LineKind::kWarning, line); !r) return r;
  }
  const FirewallRuleState state = firewall_rule_state(*rules, *exe);
  if (state == FirewallRuleState::Blocked && *scope != FirewallScope::Loopback) {
    return prompts.line(LineKind::kWarning,
                        "Windows Defender Firewall is blocking Quelt (maybe its prompt was turned down). In\n"
                        "Windows Security › Firewall & network protection › Allow an app through firewall,\n"
                        "tick Private for Quelt, then run `quelt setup` again.");
  }
  const FirewallTexts& t = texts_for(*scope, state);
  if (firewall_rule_in_scope(*rules, *exe, *scope)) return prompts.line(LineKind::kSuccess, t.done);
  if (auto r = prompts.note(t.title, t.note); !r) return r;
  auto yes = prompts.confirm(t.question, true);
  if (!yes) return yes.error();
  if (!*yes) return prompts.line(LineKind::kWarning, t.skipped);
  ops.apply_elevated(*exe);
  if (firewall_rule_in_scope(own_rules(ops, *exe), *exe, *scope)) return prompts.line(LineKind::kSuccess, t.done);
  return prompts.line(LineKind::kWarning, "The firewall rule wasn't updated. Run `quelt setup` again.");
}

Result<void> setup_secure_desktop_step(Prompts& prompts, const WindowsOps& ops) {
  if (auto r = prompts.line(LineKind::kStep, "Secure desktop (lock screen, UAC, Ctrl+Alt+Del)"); !r) return r;
  if (ops.secure_status() != SecureDesktopState::kNotInstalled) {
    return prompts.line(LineKind::kSuccess, "The Quelt secure-desktop service is installed");
  }
  if (auto r = prompts.note("Use the computer even when it's locked",
                            "Without this, a viewer can't see or use the lock screen or sign-in screen, answer a\n"
                            "Windows security (UAC) prompt, control a program running as administrator, or send\n"
                            "Ctrl+Alt+Del. A small background service (running as the system) handles those.\n"
                            "It never accepts connections itself — your Quelt host stays the only way in.\n"
                            "Windows asks for administrator approval once.");
      !r)
    return r;
  auto yes = prompts.confirm("Install the secure-desktop service?", true);
  if (!yes) return yes.error();
  if (!*yes) return prompts.line(LineKind::kWarning, "Skipped. Install it later with: quelt service install");
  if (ops.secure_install() && ops.secure_status() != SecureDesktopState::kNotInstalled) {
    return prompts.line(LineKind::kSuccess, "The secure-desktop service is installed");
  }
  return prompts.line(LineKind::kWarning,
                      "The service wasn't installed. Try again as administrator: quelt service install");
}

std::vector<RemainingStep> setup_windows_remaining(const WindowsOps& ops) {
  std::vector<RemainingStep> out;
  if (!ops.present) return out;
  auto exe = ops.exe();
  if (!exe) return out;
  auto firewall_item = [&]() -> std::optional<std::string> {
    const auto scope = ops.scope();
    if (!scope) return kNoScope;
    if (*scope != FirewallScope::Loopback &&
        firewall_rule_state(own_rules(ops, *exe), *exe) == FirewallRuleState::Blocked) {
      return "Windows Defender Firewall blocks Quelt: in Windows Security › Firewall & network protection › Allow an "
             "app through firewall, tick Private for Quelt";
    }
    if (firewall_rule_in_scope(own_rules(ops, *exe), *exe, *scope)) return std::nullopt;
    if (auto again = ops.scope()) {
      if (ops.scope_save(*again) && firewall_rule_in_scope(own_rules(ops, *exe), *exe, *scope)) return std::nullopt;
    }
    return remaining_action(*scope);
  };
  if (auto action = firewall_item()) out.push_back({*action, "firewall", false});
  if (ops.secure_status() == SecureDesktopState::kNotInstalled) {
    out.push_back(
        {"Optional: to use the lock screen, answer UAC, control elevated apps and send Ctrl+Alt+Del, install "
         "the secure-desktop service (asks for administrator once): quelt service install",
         "secure-desktop", false});
  }
  return out;
}

}  // namespace quelt::cli
