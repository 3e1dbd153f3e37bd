#include "cli/service_commands.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "agents/funnel.h"
#include "agents/store.h"
#include "host/liveness.h"
#include "ipc/launcher.h"
#include "ipc/menu_entry.h"
#include "paths/paths.h"
#include "secure/install.h"

namespace quelt::cli {

namespace {

constexpr auto kRestartLimit = std::chrono::seconds(20);
constexpr auto kRestartPoll = std::chrono::milliseconds(250);

}  // namespace

RestartOps restart_ops_default() {
  RestartOps ops;
  ops.installed = [] { return ipc::launcher_installed(); };
  ops.read_status = [] { return status_read(); };
  ops.start = [] { return ipc::launcher_start(); };
  ops.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  ops.now = [] { return std::chrono::steady_clock::now(); };
  return ops;
}

Result<uint32_t> service_restart(const RestartOps& ops) {
  if (!ops.installed()) return make_error("Quelt isn't installed as a background service; run `quelt setup`");
  std::optional<uint32_t> old_pid;
  if (auto before = ops.read_status()) old_pid = before->pid;
  if (auto started = ops.start(); !started) return started.error();
  const auto start = ops.now();
  for (;;) {
    if (ops.now() - start >= kRestartLimit) {
      return make_error("Quelt hasn't come back yet; check `quelt status` and the logs");
    }
    ops.sleep(kRestartPoll);
    auto now = status_if_fresh(ops.read_status());
    if (now && (!old_pid || now->pid != *old_pid)) return now->pid;
  }
}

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
