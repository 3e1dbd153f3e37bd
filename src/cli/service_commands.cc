#include "cli/service_commands.h"

#include <thread>

#include "host/liveness.h"
#include "ipc/launcher.h"
#include "paths/paths.h"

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

Result<void> uninstall_command(const std::function<void(std::string_view)>& out) {
  if (auto off = ipc::launcher_disable(); !off) return off;
  std::error_code ec;
  const auto program_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  out("Quelt service removed. Delete " + program_dir.string() + " and " + config_dir().string() +
      " to remove everything.\n");
  return {};
}

}  // namespace quelt::cli
