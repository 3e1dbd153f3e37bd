#include "cli/service_commands.h"

#include <cstdio>
#include <filesystem>

#include "agents/funnel.h"
#include "agents/store.h"
#include "ipc/launcher.h"
#include "ipc/menu_entry.h"
#include "paths/paths.h"
#include "secure/install.h"

namespace quelt::cli {

Result<void> restart_command(const RestartOps& ops, const std::function<void(std::string_view)>& out) {
  auto pid = service_restart(ops);
  if (!pid) return pid.error();
  out("Quelt restarted (pid " + std::to_string(*pid) + "). Viewers reconnect by themselves.\n");
  return {};
}

UninstallOps uninstall_ops_default() {
  UninstallOps ops;
  ops.agents_published = [] { return agents_store_load_with_policy().is_public; };
  ops.agents_unpublish = []() -> Result<void> {
    auto off = agents_set_public(false, std::nullopt);
    if (!off) return off.error();
    return {};
  };
  ops.disable = [] { return ipc::launcher_disable(); };
  // What root must remove (the sign-in screen's service, the firewall rule)
  // goes in one elevated run; a refusal there is told and the rest still goes.
  ops.machine_wide = [] { return ipc::launcher_machine_exe().has_value(); };
  ops.check_everything = []() -> Result<void> {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("couldn't find this program: " + ec.message());
    return uninstall_everything_check(self);
  };
  ops.remove_everything = []() -> Result<void> {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("couldn't find this program: " + ec.message());
    // The menu entry and its icon go silently, whatever happens to the rest.
    ipc::menu_entry_remove();
    return uninstall_everything({self, ipc::launcher_machine_exe().has_value(), {}, [](std::string_view s) {
                                   std::fwrite(s.data(), 1, s.size(), stderr);
                                 }});
  };
  return ops;
}

namespace {

// Where the settings stay, as an absolute folder; a relative one (HOME not
// absolute) names no folder the person could find.
std::string settings_stay_words() {
  const std::filesystem::path dir = config_dir();
  if (!dir.is_absolute()) return "No settings folder is known here (HOME isn't an absolute path).";
  return "Its settings stay in " + dir.string() + ", in case you install it again.";
}

}  // namespace

Result<void> uninstall_command(bool everything, const UninstallOps& ops,
                               const std::function<void(std::string_view)>& out,
                               const std::function<void(std::string_view)>& warn) {
  // Refused before anything changes, so the command never stops half way.
  if (everything && !ops.remove_everything) {
    return make_error("`quelt uninstall --everything` isn't part of this build");
  }
  if (ops.agents_published()) {
    if (auto off = ops.agents_unpublish(); !off) {
      warn("Couldn't stop publishing to agents with Tailscale Funnel (" + off.error().message +
           "); run: tailscale funnel --https=8443 off\n");
    }
  }
  if (everything && ops.check_everything) {
    if (auto can = ops.check_everything(); !can) return can;
  }
  // Beside a machine-wide install the startup is that install's: only this
  // account's copy goes.
  const bool machine_wide = everything && ops.machine_wide && ops.machine_wide();
  if (!machine_wide) {
    if (auto off = ops.disable(); !off) return off;
  }
  if (everything) {
    if (auto gone = ops.remove_everything(); !gone) return gone;
    out(std::string(machine_wide ? "This account's copy of Quelt is removed; the install for everyone stays. "
                                 : "Quelt is removed. ") +
        settings_stay_words() + "\n");
    return {};
  }
  // Only this program's own files are named: its folder holds others'.
  out("Quelt service removed. To remove the program too: quelt uninstall --everything (your settings in " +
      config_dir().string() + " stay).\n");
  return {};
}

}  // namespace quelt::cli
