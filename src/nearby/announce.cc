#include "nearby/announce.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>

#include "base/blocking_pool.h"
#include "base/ip.h"
#include "base/task_group.h"
#include "base/version.h"
#include "nearby/gate.h"
#include "nearby/mdns.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "state/once_values.h"
#include "testmode/switch.h"

namespace quelt::nearby {

namespace asio = boost::asio;

std::vector<std::pair<std::string, std::string>> nearby_txt(const std::string& id, const std::string& name,
                                                            const std::optional<std::string>& tls) {
  std::vector<std::pair<std::string, std::string>> txt = {{"id", id}, {"name", name}, {"os", "linux"}, {"v", kVersion}};
  if (tls) txt.emplace_back("tls", *tls);
  return txt;
}

std::optional<std::string> nearby_announce(const AnnounceOptions& options) {
  const auto& id = nearby_id();
  if (!id) return std::nullopt;
  const std::string name = options.display_name ? options.display_name() : std::string();
  ServiceAnnouncement service;
  service.instance = *id;
  service.type = kServiceType;
  service.host = "quelt-" + *id + ".local";
  service.port = options.port;
  service.txt = nearby_txt(*id, name, options.tls);
  service.addresses = local_networks_read();
  auto responder = mdns_responder();
  if (!responder) return std::nullopt;
  auto full = responder->announce(service);
  if (!full) {
    spdlog::warn("nearby: couldn't announce: {}", full.message());
    return std::nullopt;
  }
  spdlog::info("nearby: announcing \"{}\" on the local network (quelt config nearby off to stop)", name);
  return *full;
}

asio::awaitable<void> nearby_announce_task(AnnounceOptions options) {
  std::optional<std::string> announced;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto settings_job = run_blocking([] { return settings_load(); });
    auto settings = co_await std::move(settings_job);
    const bool off = settings && settings->nearby_off;
    if (off && announced) {
      if (auto responder = mdns_responder()) {
        responder->withdraw(*announced);
        spdlog::info("nearby: no longer announcing this computer");
      }
      announced.reset();
    } else if (!off && announced) {
      // A daemon that restarted, or addresses that changed, need the
      // registration made again.
      auto check = run_blocking([name = *announced] {
        auto responder = mdns_responder();
        return responder && responder->needs_renewal(name, local_networks_read());
      });
      if (auto renew = co_await std::move(check); renew && *renew) announced.reset();
    }
    if (!off && !announced) {
      auto job = run_blocking([options] { return nearby_announce(options); });
      if (auto full = co_await std::move(job)) announced = *full;
    }
    timer.expires_after(kAnnounceCycle);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

bool nearby_bind_reachable(const std::optional<std::vector<std::string>>& bind) {
  if (!bind) return true;
  return std::any_of(bind->begin(), bind->end(), [](const std::string& a) {
    auto ip = ip_parse(a);
    return !ip || (!ip_is_loopback(ip_unmapped(*ip)) && !ip_is_tailnet(*ip));
  });
}

void nearby_spawn_announce(TaskGroup& tasks, AnnounceOptions options, bool signin_host, bool support) {
  if (test_mode_enabled() || signin_host || support) return;
  tasks.spawn_until_end(nearby_announce_task(std::move(options)));
}

}  // namespace quelt::nearby
