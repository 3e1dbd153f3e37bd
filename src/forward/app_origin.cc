#include "forward/app_origin.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <spdlog/spdlog.h>

#include "base/ascii.h"
#include "base/text.h"
#include "form/urlencoded.h"
#include "forward/proxy.h"
#include "forward/rewrite.h"
#include "forward/routes.h"
#include "settings/forward_address.h"
#include "settings/store.h"
#include "tailscale/identity.h"
#include "web/origin.h"
#include "web/server.h"

namespace quelt::forward {

namespace net = boost::asio;

namespace {

constexpr std::string_view kAppCookieAttributes = "; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000";

bool listed(uint16_t app_port) {
  const auto ports = settings_load().forward_ports;
  return std::find(ports.begin(), ports.end(), app_port) != ports.end();
}

// Every value of the app's cookie: a page may add its own under a longer
// path, which the browser then sends first.
bool has_app_cookie(const web::Request& request, uint16_t app_port, std::string_view token) {
  const std::string name = app_cookie_name(app_port);
  const std::string want = app_cookie_value(token, app_port);
  for (const auto& h : request.headers) {
    if (!text::iequals_ascii(h.name, "cookie") || !text::visible_ascii(h.value)) continue;
    for (std::string_view piece : text::split_any(h.value, ";")) {
      piece = text::trim(piece);
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos || piece.substr(0, eq) != name) continue;
      if (tailscale::secret_equal(piece.substr(eq + 1), want)) return true;
    }
  }
  return false;
}

// A path of the app's origin to land on: "/" unless `to` is one.
std::string landing(const std::string& to) {
  if (!to.starts_with('/') || to.find("//") != std::string::npos || to.find('\\') != std::string::npos ||
      !origin_form_ok(to)) {
    return "/";
  }
  return to;
}

void enter(AppOrigins& origins, uint16_t app_port, const web::Request& request, const web::Reply& reply) {
  auto query = form::parse_map(request.query);
  auto token = origins.owner_token();
  if (!token || !origins.codes().redeem(query["code"], app_port)) {
    return reply(web::Response::text(
        403,
        fmt::format("This link was used already or is too old. Open /fwd/{}/ on this computer's web address again.",
                    app_port)));
  }
  std::string cookie = app_cookie_name(app_port) + "=" + app_cookie_value(*token, app_port);
  cookie += kAppCookieAttributes;
  if (request.tls) cookie += "; Secure";
  reply(redirect_see_other(landing(query["to"]), std::move(cookie)));
}

net::awaitable<void> admit(net::io_context& io, std::shared_ptr<AppOrigins> origins, uint16_t app_port,
                           uint16_t web_port, web::Request request, web::Reply reply) {
  std::string rest = request.path.size() > 1 ? request.path.substr(1) : std::string();
  if (auto token = origins->owner_token(); token && has_app_cookie(request, app_port, *token)) {
    forward_proxy(io, app_port, std::move(rest), origins->owner_token_reader(), std::move(request), std::move(reply));
    co_return;
  }
  const std::string ip = caller_address(request.remote);
  tailscale::HeaderList headers;
  for (const auto& h : request.headers) headers.emplace_back(h.name, h.value);
  if (co_await tailscale::tailnet_identity(origins->identity(), std::move(headers), ip)) {
    forward_proxy(io, app_port, std::move(rest), origins->owner_token_reader(), std::move(request), std::move(reply));
    co_return;
  }
  // A browser without the cookie signs in where the host's pages are.
  if ((request.method == "GET" || request.method == "HEAD") && web_port != 0) {
    std::string target = "/fwd/" + std::to_string(app_port) + request.target;
    if (!origin_form_ok(target)) target = "/fwd/" + std::to_string(app_port) + "/";
    const char* scheme = origins->tls() ? "https" : "http";
    reply(redirect_see_other(
        fmt::format("{}://{}{}", scheme, authority_with_port(request.header("host"), web_port), target)));
    co_return;
  }
  spdlog::warn("{}: refused forwarded port {}", ip, app_port);
  reply(web::Response::text(403, "Only this computer's owner can open forwarded ports."));
}

web::Handler app_handler(net::io_context& io, std::shared_ptr<AppOrigins> origins, uint16_t app_port,
                         uint16_t web_port) {
  return [&io, origins, app_port, web_port](web::Request request, web::Reply reply) {
    if (!listed(app_port)) {
      return reply(web::Response::text(
          404, fmt::format("Port {} isn't forwarded. On the host: quelt config forward-ports {}", app_port, app_port)));
    }
    if (request.path == kEntryPath && request.method == "GET") return enter(*origins, app_port, request, reply);
    net::co_spawn(io, admit(io, origins, app_port, web_port, std::move(request), std::move(reply)), net::detached);
  };
}

// The Host check of the host's listener (a rebound name reaches no app);
// no Origin check: the app judges its own callers.
web::Guard host_guard() {
  return [](const web::Request& request) -> std::optional<web::Response> {
    auto host = request.header("host");
    std::optional<std::string_view> text;
    if (host) text = web::header_text_or_empty(*host);
    auto refusal = web::origin_guard(*web::origin_policy(), request.path, text, std::nullopt);
    if (!refusal) return std::nullopt;
    return web::Response::text(403, std::move(*refusal));
  };
}

}  // namespace

std::string app_cookie_name(uint16_t app_port) { return std::string(kForwardCookie) + "_" + std::to_string(app_port); }

std::string app_cookie_value(std::string_view owner_token, uint16_t app_port) {
  return tailscale::forward_token(tailscale::forward_token(owner_token) + " app " + std::to_string(app_port));
}

std::string authority_with_port(std::optional<std::string_view> host_header, uint16_t port) {
  std::string host = "127.0.0.1";
  if (host_header) {
    auto hp = web::split_host_port(web::header_text_or_empty(*host_header));
    if (!hp.host.empty()) host = hp.host;
  }
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

AppOrigins::AppOrigins(net::io_context& io, AppOriginOptions options) : io_(io), options_(std::move(options)) {}

Result<uint16_t> AppOrigins::ensure(uint16_t app_port) {
  std::lock_guard lock(mu_);
  if (auto it = started_.find(app_port); it != started_.end()) return it->second;
  const uint16_t port = forward_listen_port(app_port);
  auto sockets = web::listen_addrs_resolve(options_.listen, port);
  if (sockets && sockets->empty()) sockets = make_error(fmt::format("port {} is taken", port));
  if (!sockets) {
    spdlog::warn("forwarded port {}: can't serve it on port {} ({})", app_port, port, sockets.message());
    return sockets.error();
  }
  std::shared_ptr<web::TlsConfig> tls;
  if (options_.cert_files) {
    auto loaded = web::tls_config_load(options_.cert_files->first, options_.cert_files->second);
    if (!loaded) {
      spdlog::warn("forwarded port {}: can't serve it over TLS ({})", app_port, loaded.message());
      return loaded.error();
    }
    tls = std::move(*loaded);
  }
  web::Router router;
  router.fallback(app_handler(io_, shared_from_this(), app_port, options_.web_port), web::RouteOptions{0, true});
  router.guard(host_guard());
  auto service = web::Service::build(std::move(router));
  if (!service) return service.error();
  // Its pages are refused by the host's routes from now on.
  web::origin_add_forward_port(port);
  web::listener_socket(io_, std::move(*sockets), *service, tls);
  spdlog::info("forwarded port {} over {} on port {}", app_port, tls ? "https" : "http", port);
  started_.emplace(app_port, port);
  return port;
}

void AppOrigins::start_listed() {
  const auto ports = settings_load().forward_ports;
  const auto own = forward_own_ports();
  for (uint16_t app_port : ports) {
    if (auto clash = forward_port_clash(app_port, ports, own)) {
      spdlog::warn("forwarded port {} isn't served: {}; change the forward-ports setting (quelt config forward-ports)",
                   app_port, *clash);
      continue;
    }
    (void)ensure(app_port);
  }
}

}  // namespace quelt::forward
