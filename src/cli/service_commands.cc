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

Result<void> uninstall_command(bool everything, const UninstallOps& ops,
                               const std::function<void(std::string_view)>& out,
                               const std::function<void(std::string_view)>& warn) {
  // Refused before anything changes, so the command never stops half way.
  if (everything && !ops.remove_everything) {
    return make_error("`quelt uninstall --everything` is not available yet in this build");
  }
  if (ops.agents_published()) {
    if (auto off = ops.agents_unpublish(); !off) {
      warn("Couldn't stop publishing to agents with Tailscale Funnel (" + off.error().message +
           "); run: tailscale funnel --https=8443 off\n");
    }
  }
  if (auto off = ops.disable(); !off) return off;
  if (everything) {
    if (auto gone = ops.remove_everything(); !gone) return gone;
    out("Quelt is removed. Its settings stay in " + config_dir().string() + ", in case you install it again.\n");
    return {};
  }
  // Only this program's own files are named: its folder holds others'.
  out("Quelt service removed. To remove the program too: quelt uninstall --everything (your settings in " +
      config_dir().string() + " stay).\n");
  return {};
}

}  // namespace quelt::cli
