// `quelt service install|status|uninstall`: the system unit that runs the
// service from a copy of the program ordinary users can't change. Changes
// need root: without it the command runs itself again through pkexec.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/firewall.h"

namespace quelt {

inline constexpr const char* kSecureUnitName = "quelt-secure-desktop.service";

// QUELT_SYSTEMD_DIR or /etc/systemd/system; QUELT_SERVICE_DIR or
// /opt/quelt/service (tests point both at their own folders).
std::filesystem::path secure_unit_dir();
std::filesystem::path secure_program_dir();

// The unit: the copy with `--quelt-service`, restarted after 5 s, at most
// three times a day.
std::string secure_service_unit(const std::filesystem::path& program);

enum class SecureServiceState { kNotInstalled, kStopped, kRunning };
// From systemctl; never fails (an unknown unit is not installed, a state
// that can't be read is stopped).
SecureServiceState secure_service_status();
std::string secure_service_status_text(SecureServiceState state);

using SecurePrint = std::function<void(std::string_view)>;

// The sign-in folder made afresh for the sign-in account `uid`:`gid`: 0700
// and that account's from its creation (a link in its place is refused),
// with copies (0600) of "token", "settings.json", "acl.json", "certs" and
// "remote" from `config`. Only regular files and folders owned by
// `config_owner` are copied; links are skipped.
Result<void> signin_folder_prepare(const std::filesystem::path& config, uid_t config_owner,
                                   const std::filesystem::path& signin, uid_t uid, gid_t gid);

// The firewall the rules live in (firewalld in the program, a fake in tests).
using SecureFirewall = std::function<std::unique_ptr<FirewallBackend>()>;

// The handler of `quelt service`; `program` is the running program. Install
// lets the copy through the firewall in the scope given, else the saved one;
// uninstall with `remove_host_rule` also removes the running program's rule
// and the saved scope.
Result<void> secure_service_command(const std::string& action, bool remove_host_rule,
                                    const std::optional<std::string>& firewall_scope,
                                    const std::filesystem::path& program, const SecurePrint& print,
                                    const SecureFirewall& firewall = {});

// A full uninstall. Root's part (`uninstall_roots_part`): the service and
// the program's firewall rule, removed by `service uninstall
// --remove-host-rule` (through pkexec without root) when either exists,
// else the saved scope when no machine-wide install owns it; failures there
// are told on `err` and the rest still runs. Then the hosts this install
// still runs are asked to stop (those that don't are said) and a per-user
// install's files and folders (`user_install_plan`) go; failing to remove a
// file is the one error.
struct UninstallEverything {
  std::filesystem::path program;
  bool machine_install = false;
  SecureFirewall firewall;
  SecurePrint err;
};
Result<void> uninstall_everything(const UninstallEverything& u);
void uninstall_roots_part(const UninstallEverything& u);

// Before anything changes: each folder of a file to remove can be changed by
// this user, else why ("<prefix> belongs to root: run `sudo …`").
Result<void> uninstall_everything_check(const std::filesystem::path& program);

// What an install of the running program's own prefix leaves (wherever it
// was put), all absolute: the regular files and links its list
// (share/quelt/installed-files) names inside the prefix, and under the home
// (when HOME is absolute) Quelt's own data files, logs and the desktop entry
// of `app --install`, each by name; then the folders Quelt alone makes,
// deepest first, removed only once empty. Nothing for a build tree's
// program; settings are never listed.
struct UninstallPlan {
  std::filesystem::path prefix;
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> said;  // lines of the list left as they are, and why
};
UninstallPlan user_install_plan(const std::filesystem::path& program);
// The plan's files and folders together.
std::vector<std::filesystem::path> user_install_leftovers(const std::filesystem::path& program);
// What of such an install the plan leaves out, and why, one line each.
std::vector<std::string> user_install_kept(const std::filesystem::path& program);

}  // namespace quelt
