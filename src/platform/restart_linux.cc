#include "platform/restart.h"

#include "platform/logind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>

#include "base/process_thread.h"
#include "base/unique_fd.h"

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

bool host_supervised() { return std::getenv("QUELT_SUPERVISED") != nullptr; }

void power_restart_for_https(const std::function<void()>& disconnect_viewers) {
  if (!host_supervised()) {
    spdlog::info(
        "Tailscale is up: Quelt serves HTTPS once it is started again (it isn't running under its "
        "background launcher)");
    return;
  }
  spdlog::info("restarting Quelt (Tailscale is up: serving HTTPS)");
  restart_soon(disconnect_viewers);
}

Result<uint16_t> free_local_port(bool datagram) {
  UniqueFd fd(::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return make_error(std::string("create a socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return make_error(std::string("bind a socket: ") + std::strerror(errno));
  }
  if (!datagram && ::listen(fd.get(), 128) != 0) return make_error(std::string("listen: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return make_error(std::string("read the socket's port: ") + std::strerror(errno));
  }
  return ntohs(addr.sin_port);
}

void restart_soon(const std::function<void()>& disconnect_viewers, int code, std::chrono::milliseconds delay) {
  if (disconnect_viewers) disconnect_viewers();
  // It ends the process.
  thread_for_process_life("quelt-restart", [code, delay] {
    std::this_thread::sleep_for(delay);
    exit_process(code);
  });
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (auto logger = spdlog::default_logger()) logger->flush();
  std::_Exit(code);
}

}  // namespace quelt
