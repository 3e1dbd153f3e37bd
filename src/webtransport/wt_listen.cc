#include "webtransport/wt_listen.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/ip.h"
#include "webtransport/cert.h"

namespace quelt::wt {

namespace asio = boost::asio;

Result<PickedEndpoints> udp_port_pick(asio::io_context& io, const Identity& identity,
                                      const std::optional<std::vector<std::string>>& list, uint16_t base_port) {
  std::vector<std::optional<std::string>> addrs;
  if (list)
    for (const auto& a : *list) addrs.emplace_back(a);
  else
    addrs.emplace_back(std::nullopt);
  const uint32_t last = std::min<uint32_t>(uint32_t{base_port} + 19, 65535);
  std::string last_error;
  for (uint32_t port = base_port; port <= last; ++port) {
    PickedEndpoints picked;
    picked.port = static_cast<uint16_t>(port);
    bool failed = false;
    for (const auto& addr : addrs) {
      auto ep = Endpoint::bind(io, wt_server_config(identity, picked.port, addr));
      if (ep) {
        // Port 0 lets the system choose; the other addresses then share its choice.
        if (picked.port == 0) picked.port = ep->port();
        picked.endpoints.push_back(*ep);
        continue;
      }
      for (auto& made : picked.endpoints) made.close();
      if (last_bind_error_kind() == BindErrorKind::not_available)
        return make_error("can't listen on udp/" + std::to_string(port) + " (" + ep.message() +
                          "). Check --bind or `quelt config bind`.");
      spdlog::warn("udp/{} unavailable ({}); trying the next port", port, ep.message());
      last_error = ep.message();
      failed = true;
      break;
    }
    if (!failed) return picked;
  }
  return make_error("UDP ports " + std::to_string(base_port) + "\u2013" + std::to_string(last) + " are all in use" +
                    (last_error.empty() ? "" : " (" + last_error + ")") + "; free one or pass --wt-port");
}

Result<WtStart> wt_endpoint_start(asio::io_context& io, const WtStartOptions& options) {
  Identity identity;
  std::optional<MadeIdentity> self_signed;
  if (options.cert_files) {
    const auto& [cert, key] = *options.cert_files;
    auto loaded = identity_load(cert, key);
    if (!loaded) return loaded.error();
    if (auto check = cert_key_pair_check(*loaded); !check)
      return make_error(cert.string() + " and " + key.string() + ": " + check.message());
    identity = std::move(*loaded);
  } else {
    auto made = wt_cert_load_or_create(options.config_dir, options.wt_host);
    if (!made) return made.error();
    identity = made->identity;
    self_signed = std::move(*made);
  }
  auto picked = udp_port_pick(io, identity, options.bind, options.wt_port);
  if (!picked) return picked.error();
  WtStart out;
  out.picked = std::move(*picked);
  if (self_signed) {
    auto state = std::make_shared<WtCertState>(io, options.config_dir);
    state->bind = options.bind;
    state->extra_name = options.wt_host;
    state->endpoints = out.picked.endpoints;
    state->hash = wt_cert_hash(self_signed->identity);
    state->made = self_signed->made;
    state->port = out.picked.port;
    out.cert_state = state;
    asio::co_spawn(io, wt_cert_renewal_supervise(state), asio::detached);
  }
  spdlog::info("WebTransport listening on {} udp/{}",
               options.bind ? bind_list_text(options.bind) : std::string("0.0.0.0 and [::]"), out.picked.port);
  return out;
}

namespace {
asio::awaitable<void> accept_one_endpoint(Endpoint ep, std::function<void(IncomingSession)> spawn) {
  for (;;) {
    auto incoming = co_await ep.next();
    if (!incoming) co_return;
    spawn(std::move(*incoming));
  }
}
}  // namespace

asio::awaitable<void> wt_accept_loop(std::vector<Endpoint> endpoints, std::function<void(IncomingSession)> spawn) {
  auto ex = co_await asio::this_coro::executor;
  // One waiter per endpoint: a session on one never waits for another.
  for (auto& ep : endpoints) asio::co_spawn(ex, accept_one_endpoint(ep, spawn), asio::detached);
  asio::steady_timer forever(ex, asio::steady_timer::time_point::max());
  for (;;) {
    boost::system::error_code ec;
    co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace quelt::wt
