#include "host/web_start.h"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "files/raw_route.h"
#include "host/role.h"
#include "paths/paths.h"
#include "web/assembly.h"
#include "web/origin_names.h"
#include "web/wt_session.h"
#include "webtransport/wt_listen.h"

namespace quelt {

namespace asio = boost::asio;

namespace {

// Viewer sessions come with the session layer; until then a browser gets a
// clean close with a reason instead of a hanging request.
asio::awaitable<void> viewer_session_unavailable(wt::IncomingSession incoming) {
  std::string peer = incoming.request().peer;
  auto session = co_await incoming.accept();
  if (!session) {
    spdlog::info("WebTransport session from {} failed: {}", peer, session.message());
    co_return;
  }
  spdlog::info("WebTransport session from {}: viewer sessions are not available in this build; closing it", peer);
  session->close(0, "viewer sessions are not available yet");
  co_await session->closed();
}

}  // namespace

asio::awaitable<Result<void>> web_server_start(asio::io_context& io, WebServerOptions o) {
  wt::WtStartOptions wt_options;
  wt_options.cert_files = o.cert_files;
  wt_options.wt_host = o.wt_host;
  wt_options.bind = o.listen;
  wt_options.wt_port = o.wt_port;
  wt_options.config_dir = config_dir();
  auto started = wt::wt_endpoint_start(io, wt_options);
  if (!started) co_return started.error();

  web::origin_names_at_start(o.status_url, o.wt_host);

  std::optional<std::string> tls_name;
  if (o.cert_files) tls_name = web::cert_name_for(o.cert_files->first, o.wt_host);
  auto config = web::config_json_state(o.web_dir, started->picked.port, o.wt_host, tls_name, signin_host());
  if (started->cert_state) config->cert_hash = web::wt_cert_hash_source(io, started->cert_state);

  web::WebRouterOptions router;
  router.web_dir = o.web_dir;
  router.signin_host = signin_host();
  router.config = config;
  router.test_router = std::move(o.test_router);
  router.features.files_raw = files::browse_raw_handler();
  auto service = web::web_router_build(std::move(router));
  if (!service) co_return service.error();

  web::WebListeners listeners;
  listeners.main_listeners = std::move(o.http_listeners);
  listeners.https_listeners = std::move(o.https_listeners);
  listeners.cert_files = o.cert_files;
  if (auto serving = web::web_listeners_start(io, *service, std::move(listeners)); !serving) {
    co_return serving.error();
  }

  co_await wt::wt_accept_loop(std::move(started->picked.endpoints), [&io](wt::IncomingSession incoming) {
    asio::co_spawn(io, viewer_session_unavailable(std::move(incoming)), asio::detached);
  });
  co_return Result<void>();
}

}  // namespace quelt
