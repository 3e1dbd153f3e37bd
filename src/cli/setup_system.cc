#include "cli/setup_system.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "host/firewall_rule.h"
#include "secure/install.h"
#include "settings/firewall_scope.h"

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

constexpr FirewallTexts kAnyNew = {
    "Let your other devices connect",
    "firewalld turns away incoming connections to ports it hasn't been told about.\n"
    "Quelt can add a rule for its own ports in firewalld's default zone, so your\n"
    "other devices can connect. pkexec asks for an administrator's password once.",
    "Add the rule now?",
    "Skipped: other devices can't connect until Quelt's ports are allowed. Run `quelt setup` again to add the "
    "rule.",
    "Quelt can accept connections through the firewall"};
constexpr FirewallTexts kAnyAllowed = {
    "Let your other devices connect",
    "Quelt can update its firewall rule so your other devices can connect through firewalld's default zone. "
    "pkexec asks for an administrator's password once.",
    "Update the firewall rule now?", "Skipped: the firewall rule was left as it is.",
    "Quelt can accept connections through the firewall"};
constexpr FirewallTexts kTailscale = {
    "Limit Quelt's own rule to Tailscale",
    "Quelt's own firewall rule can allow only 100.64.0.0/10 and fd7a:115c:a1e0::/48. Any other allow for this "
    "program is left as it is. pkexec asks for an administrator's password once.",
    "Update Quelt's firewall rule now?", "Skipped: Quelt's firewall rule was left as it is.",
    "Quelt's firewall rule allows only Tailscale (100.64.0.0/10, fd7a:115c:a1e0::/48)"};
constexpr FirewallTexts kLoopback = {
    "Quelt only listens on this computer",
    "It doesn't need an inbound firewall rule, so Quelt can remove the one named Quelt for this program. pkexec "
    "asks for an administrator's password once.",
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
// A listing that failed says nothing about the rule: it may well be there.
constexpr const char* kRulesUnread = "Couldn't read firewalld's rules, so Quelt's rule was left as it is.";

const char* remaining_action(FirewallScope scope) {
  switch (scope) {
    case FirewallScope::Tailscale:
      return "Limit Quelt's own firewall rule to Tailscale (100.64.0.0/10 and fd7a:115c:a1e0::/48). Run `quelt setup`.";
    case FirewallScope::Loopback:
      return "Remove Quelt's inbound firewall rule (it only listens on this computer). Run `quelt setup`.";
    case FirewallScope::Any: break;
  }
  return "Allow Quelt's ports through firewalld. Run `quelt setup` (asks for an administrator's password once).";
}

Result<std::vector<FirewallRule>> own_rules(const SystemSetupOps& ops, const std::filesystem::path& exe) {
  auto all = ops.rules();
  if (!all) return all.error();
  return firewall_rules_collect(*all, exe);
}

}  // namespace

SystemSetupOps system_setup_ops_default() {
  SystemSetupOps ops;
  ops.firewall = firewalld_backend({})->managed();
  ops.signin_screen = sd_booted() > 0;
  ops.exe = firewall_program;
  ops.scope = [] { return firewall_scope_from_bind(); };
  ops.rules = [] { return firewalld_backend(firewall_ports_now())->list(); };
  ops.apply_elevated = [](const std::filesystem::path& program) { return firewall_apply_elevated(program); };
  ops.scope_save = [exe = ops.exe](FirewallScope scope) -> Result<void> {
    if (!process_is_elevated()) return make_error("changing the firewall needs root");
    auto program = exe();
    if (!program) return program.error();
    auto fw = firewalld_backend(firewall_ports_now());
    if (!firewall_apply_and_save(*fw, *program, scope)) return make_error("the firewall rule wasn't updated");
    return {};
  };
  ops.secure_status = [] {
    switch (secure_service_status()) {
      case SecureServiceState::kNotInstalled: return SecureDesktopState::kNotInstalled;
      case SecureServiceState::kStopped: return SecureDesktopState::kStopped;
      case SecureServiceState::kRunning: break;
    }
    return SecureDesktopState::kRunning;
  };
  ops.secure_install = [exe = ops.exe]() -> Result<void> {
    auto program = exe();
    if (!program) return program.error();
    // Its own lines would come between the step's; the step says what came of it.
    return secure_service_command("install", false, std::nullopt, *program, [](std::string_view) {});
  };
  return ops;
}

Result<void> setup_firewall_step(Prompts& prompts, const SystemSetupOps& ops) {
  if (auto r = prompts.line(LineKind::kStep, "Firewall (firewalld)"); !r) return r;
  auto exe = ops.exe();
  if (!exe) return exe.error();
  const auto scope = ops.scope();
  if (!scope) return prompts.line(LineKind::kWarning, kNoScope);
  auto rules = own_rules(ops, *exe);
  if (!rules) return prompts.line(LineKind::kWarning, kRulesUnread);
  auto others = firewall_other_allow_names(*rules);
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  if (!others.empty()) {
    const std::string line = std::string("firewalld also lets this program in through ") +
                             (others.size() == 1 ? "another rule" : "other rules") + ": " + text::join(others, ", ") +
                             ".";
    if (auto r = prompts.line(LineKind::kWarning, line); !r) return r;
  }
  const FirewallRuleState state = firewall_rule_state(*rules, *exe);
  if (state == FirewallRuleState::Blocked && *scope != FirewallScope::Loopback) {
    return prompts.line(LineKind::kWarning,
                        "firewalld is blocking Quelt: a rich rule rejects its service for some addresses.\n"
                        "Remove it (`sudo firewall-cmd --permanent --list-rich-rules` lists them),\n"
                        "then run `quelt setup` again.");
  }
  const FirewallTexts& t = texts_for(*scope, state);
  if (firewall_rule_in_scope(*rules, *exe, *scope)) return prompts.line(LineKind::kSuccess, t.done);
  if (auto r = prompts.note(t.title, t.note); !r) return r;
  auto yes = prompts.confirm(t.question, true);
  if (!yes) return yes.error();
  if (!*yes) return prompts.line(LineKind::kWarning, t.skipped);
  auto applied = ops.apply_elevated(*exe);
  if (firewall_rule_in_scope(own_rules(ops, *exe), *exe, *scope)) return prompts.line(LineKind::kSuccess, t.done);
  return prompts.line(LineKind::kWarning, "The firewall rule wasn't updated (" +
                                              (applied ? std::string("firewalld doesn't list it") : applied.message()) +
                                              "). Run `quelt setup` again.");
}

Result<void> setup_secure_desktop_step(Prompts& prompts, const SystemSetupOps& ops) {
  if (auto r = prompts.line(LineKind::kStep, "Sign-in screen (the login screen before anyone signs in)"); !r) return r;
  if (ops.secure_status() != SecureDesktopState::kNotInstalled) {
    return prompts.line(LineKind::kSuccess, "The Quelt sign-in screen service is installed");
  }
  if (auto r = prompts.note("Use the computer before anyone signs in",
                            "Without this, a viewer can't see or use your display manager's login screen.\n"
                            "A small system service (running as root) shows it to your Quelt host and types into\n"
                            "it while it has the screen.\n"
                            "It never accepts connections itself — your Quelt host stays the only way in.\n"
                            "pkexec asks for an administrator's password once.");
      !r)
    return r;
  auto yes = prompts.confirm("Install the sign-in screen service?", true);
  if (!yes) return yes.error();
  if (!*yes) return prompts.line(LineKind::kWarning, "Skipped. Install it later with: quelt service install");
  auto installed = ops.secure_install();
  if (installed && ops.secure_status() != SecureDesktopState::kNotInstalled) {
    return prompts.line(LineKind::kSuccess, "The sign-in screen service is installed");
  }
  return prompts.line(LineKind::kWarning,
                      "The service wasn't installed (" +
                          (installed ? std::string("systemd doesn't list it") : installed.message()) +
                          "). Install it later with: quelt service install");
}

std::vector<RemainingStep> setup_system_remaining(const SystemSetupOps& ops) {
  std::vector<RemainingStep> out;
  if (!ops.firewall && !ops.signin_screen) return out;
  auto exe = ops.exe();
  if (!exe) return out;
  auto firewall_item = [&]() -> std::optional<std::string> {
    const auto scope = ops.scope();
    if (!scope) return kNoScope;
    const auto rules = own_rules(ops, *exe);
    if (!rules) return kRulesUnread;
    if (*scope != FirewallScope::Loopback && firewall_rule_state(*rules, *exe) == FirewallRuleState::Blocked) {
      return "firewalld blocks Quelt: remove the rich rule that rejects its service (`sudo firewall-cmd --permanent "
             "--list-rich-rules` lists them)";
    }
    if (firewall_rule_in_scope(*rules, *exe, *scope)) return std::nullopt;
    if (auto again = ops.scope()) {
      if (ops.scope_save(*again) && firewall_rule_in_scope(own_rules(ops, *exe), *exe, *scope)) return std::nullopt;
    }
    return remaining_action(*scope);
  };
  if (ops.firewall) {
    if (auto action = firewall_item()) out.push_back({*action, "firewall", false});
  }
  if (ops.signin_screen && ops.secure_status() == SecureDesktopState::kNotInstalled) {
    out.push_back(
        {"Optional: to use the login screen before anyone signs in, install the sign-in screen service (asks for "
         "an administrator's password once): quelt service install",
         "secure-desktop", false});
  }
  return out;
}

}  // namespace quelt::cli
