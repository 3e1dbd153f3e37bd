#include "host/tailscale_start.h"

#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "base/blocking_pool.h"
#include "base/log.h"
#include "base/text.h"
#include "host/host_tasks.h"
#include "paths/paths.h"
#include "platform/restart.h"
#include "session/host_viewers.h"
#include "tailscale/cert.h"
#include "tailscale/owner.h"
#include "tailscale/status.h"
#include "web/listen.h"

namespace quelt {

namespace asio = boost::asio;

asio::awaitable<std::shared_ptr<tailscale::TailnetOwner>> tailnet_owner_start(bool test) {
  if (test) {
    const char* owner = std::getenv("QUELT_TEST_TAILNET_OWNER");
    const bool ok = owner != nullptr && text::utf8_valid(owner);
    co_return std::make_shared<tailscale::TailnetOwner>(ok ? std::optional<std::string>(owner) : std::nullopt, true);
  }
  auto owner = std::make_shared<tailscale::TailnetOwner>(std::nullopt, false);
  auto run = tailscale::tailscale_run({"status", "--json"});
  auto status = co_await std::move(run);
  Result<std::string> login = status ? tailscale::tailscale_self_login(*status) : Result<std::string>(status.error());
  if (status) owner->mark_ready();
  if (login) {
    tailscale::tailnet_owner_log(*login);
    owner->set(*login);
  } else {
    spdlog::info("tailscale unavailable ({}); will check again on connection", log_escape(login.message()));
  }
  co_return owner;
}

asio::awaitable<Result<std::vector<std::string>>> tailscale_listen_addresses() {
  auto run = tailscale::tailscale_run({"status", "--json"});
  auto status = co_await std::move(run);
  if (!status) {
    co_return make_error("Tailscale isn't up, so there's no Tailscale address to listen on (" + status.message() +
                         "). Start it with `tailscale up`, or pass an IP address.");
  }
  auto addrs = tailscale::tailscale_addresses(*status);
  if (!addrs) co_return addrs.error();
  std::vector<std::string> out;
  for (const auto& a : *addrs) out.push_back(ip_text(a));
  co_return out;
}

asio::awaitable<bool> tailscale_serve_check(uint16_t http_port, const std::optional<std::vector<std::string>>& listen) {
  auto run = tailscale::tailscale_run({"serve", "status", "--json"});
  auto serve = co_await std::move(run);
  if (!serve || !tailscale::tailscale_serve_proxies_port(*serve, http_port)) co_return false;
  if (listen) {
    bool loopback_or_any = false;
    for (const auto& a : *listen) loopback_or_any = loopback_or_any || a == "0.0.0.0" || a == "127.0.0.1";
    if (!loopback_or_any) {
      spdlog::warn(
          "tailscale serve forwards to localhost:{}, but that address isn't being listened on. Add 127.0.0.1 to "
          "--bind so those URLs connect.",
          http_port);
    }
  }
  co_return true;
}

namespace {

// Ends once the viewer list is empty; watched on the blocking pool.
asio::awaitable<void> no_viewers(std::shared_ptr<const session::HostViewers> viewers) {
  auto receiver = std::make_shared<session::ViewerReceiver>(viewers->list.subscribe());
  for (;;) {
    auto now = receiver->current();
    if (!now || now->empty()) co_return;
    auto wait = run_blocking([receiver] { return receiver->changed(std::chrono::seconds(1)); });
    if (!co_await std::move(wait)) co_return;  // the list can't be watched
  }
}

}  // namespace

void tailscale_cert_watch_spawn(asio::io_context& io, std::shared_ptr<session::HostViewers> viewers) {
  tailscale::CertWatch watch;
  watch.certs_dir = config_dir() / "certs";
  watch.no_viewers = [viewers] { return no_viewers(viewers); };
  watch.restart = [viewers] {
    spdlog::info("restarting for the Tailscale HTTPS certificate");
    restart_soon([viewers] { viewers->list.disconnect_all(); }, kRestartExitCode);
  };
  host_tasks(io).spawn_until_end(tailscale::tailscale_cert_watch(std::move(watch)));
}

}  // namespace quelt
