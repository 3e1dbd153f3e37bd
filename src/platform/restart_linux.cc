#include "platform/restart.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quelt {

namespace {

// A reboot that hangs must not hold the viewer's session for ever.
constexpr auto kRestartCommandLimit = std::chrono::seconds(60);

}  // namespace

ProcessCommand power_restart_command() {
  ProcessCommand c;
  c.program = "systemctl";
  c.args = {"reboot"};
  c.timeout = kRestartCommandLimit;
  return c;
}

Result<void> power_restart_computer() {
  spdlog::info("restarting the computer (asked by a viewer)");
  auto ran = process_run(power_restart_command());
  if (!ran) return ran.error();
  if (!ran->success()) return make_error("the system didn't accept the restart");
  return {};
}

Result<void> power_restart_host(const std::function<void()>& disconnect_viewers) {
  spdlog::info("restarting Quelt (asked by a viewer)");
  restart_soon(disconnect_viewers);
  return {};
}

void restart_soon(const std::function<void()>& disconnect_viewers, int code, std::chrono::milliseconds delay) {
  if (disconnect_viewers) disconnect_viewers();
  std::thread([code, delay] {
    std::this_thread::sleep_for(delay);
    exit_process(code);
  }).detach();
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (auto logger = spdlog::default_logger()) logger->flush();
  std::_Exit(code);
}

}  // namespace quelt
