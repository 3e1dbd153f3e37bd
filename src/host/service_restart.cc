#include "host/service_restart.h"

#include <thread>

#include "host/liveness.h"
#include "ipc/launcher.h"

namespace quelt {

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

}  // namespace quelt
