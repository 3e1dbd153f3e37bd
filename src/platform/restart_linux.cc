#include "platform/restart.h"

#include "platform/logind.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quelt {

Result<void> power_restart_computer() {
  spdlog::info("restarting the computer (asked by a viewer)");
  if (auto done = logind_reboot(); !done) return make_error("the system didn't accept the restart: " + done.message());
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
