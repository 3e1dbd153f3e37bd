#include "forward/routes.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include <spdlog/spdlog.h>

#include "base/ip.h"
#include "base/percent.h"
#include "forward/app_origin.h"
#include "forward/rewrite.h"
#include "messages/query.h"
#include "settings/forward_address.h"
#include "settings/store.h"
#include "state/signin_failures.h"
#include "tailscale/identity.h"
#include "web/body.h"
#include "web/fetch_metadata.h"

namespace quelt::forward {

namespace net = boost::asio;

namespace {

constexpr auto kWrongTokenDelay = std::chrono::milliseconds(500);
constexpr std::string_view kCookieAttributes = "; Path=/fwd; HttpOnly; SameSite=Lax; Max-Age=2592000";

// A decimal port as the path gives it: an optional "+", digits, at most 65535.
std::optional<uint16_t> port_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

web::Response bad_port(std::string_view segment) {
  return web::Response::text(400, "Invalid URL: the port `" + std::string(segment) + "` isn't a number up to 65535");
}

// The path after "/fwd/{port}/" exactly as sent, escapes kept.
std::string raw_rest(std::string_view path) {
  size_t slash = 0;
  for (int i = 0; i < 3; ++i) {
    slash = path.find('/', slash + (i == 0 ? 0 : 1));
    if (slash == std::string_view::npos) return {};
  }
  return std::string(path.substr(slash + 1));
}

net::awaitable<void> wrong_token(web::Reply reply) {
  net::steady_timer wait(co_await net::this_coro::executor, kWrongTokenDelay);
  co_await wait.async_wait(net::use_awaitable);
  reply(web::Response::text(403, std::string(messages::query::kWrongToken)));
}

web::Handler forward_auth(net::io_context& io, std::shared_ptr<AppOrigins> origins) {
  return web::with_query<messages::query::FwdAuth>(
      [&io, origins](web::Request request, messages::query::FwdAuth q, web::Reply reply) {
        auto token = origins->owner_token();
        if (!token) {
          web::Response unavailable;
          unavailable.status = 503;
          return reply(std::move(unavailable));
        }
        // Another site's page may make a browser send guesses: they count for nothing.
        if (web::request_from_other_site(request)) {
          return reply(web::Response::text(403, std::string(messages::query::kOtherSiteSignin)));
        }
        const SecretCheck check = secret_check(request.remote, tailscale::secret_equal(q.t, *token), "fwd");
        if (check == SecretCheck::kThrottled) return reply(web::Response::text(429, "too many attempts"));
        if (check == SecretCheck::kWrong) {
          net::co_spawn(io, wrong_token(std::move(reply)), net::detached);
          return;
        }
        std::string cookie = std::string(kForwardCookie) + "=" + tailscale::forward_token(*token);
        cookie += kCookieAttributes;
        // The cookie only travels encrypted when the page came so.
        if (request.tls) cookie += "; Secure";
        reply(redirect_see_other(messages::query::forward_auth_target(q.to), std::move(cookie)));
      });
}

web::Handler forward_port_redirect() {
  return [](web::Request request, web::Reply reply) {
    const std::string& segment = request.params["port"];
    auto port = port_of(segment);
    if (!port) return reply(bad_port(segment));
    reply(redirect_see_other("/fwd/" + std::to_string(*port) + "/"));
  };
}

// The owner goes on to the app's own origin, the admission carried by a
// one-time code; "/" and the rest of the path with its query is where he lands.
web::Response to_app_origin(AppOrigins& origins, uint16_t port, const std::string& rest, const web::Request& request) {
  auto listening = origins.ensure(port);
  if (!listening) {
    return web::Response::text(503, fmt::format("Port {} can't be served: {}", port, listening.message()));
  }
  auto code = origins.codes().issue(port);
  if (!code) return web::Response::text(503, "no system randomness");
  std::string to = "/" + rest;
  if (request.target.find('?') != std::string::npos) to += "?" + request.query;
  const char* scheme = origins.tls() ? "https" : "http";
  return redirect_see_other(fmt::format("{}://{}{}?code={}&to={}", scheme,
                                        authority_with_port(request.header("host"), *listening), kEntryPath, *code,
                                        text::percent_encode_unreserved(to)));
}

net::awaitable<void> admit_owner(std::shared_ptr<AppOrigins> origins, uint16_t port, std::string rest,
                                 web::Request request, web::Reply reply) {
  std::string ip = caller_address(request.remote);
  tailscale::HeaderList headers;
  headers.reserve(request.headers.size());
  for (const auto& h : request.headers) headers.emplace_back(h.name, h.value);
  bool owner = co_await tailscale::tailnet_identity(origins->identity(), std::move(headers), ip);
  if (!owner) {
    spdlog::warn("{}: refused forwarded port {}", ip, port);
    reply(web::Response::text(403, "Only this computer's owner can open forwarded ports."));
    co_return;
  }
  reply(to_app_origin(*origins, port, rest, request));
}

// Admission of a forwarded request: a listed port, whoever asks, then the owner.
web::Handler forward_port_handler(net::io_context& io, std::shared_ptr<AppOrigins> origins) {
  return [&io, origins](web::Request request, web::Reply reply) {
    const std::string segment = request.params["port"];
    auto port = port_of(segment);
    if (!port) return reply(bad_port(segment));
    const auto listed = settings_load().forward_ports;
    if (std::find(listed.begin(), listed.end(), *port) == listed.end()) {
      return reply(web::Response::text(
          404, fmt::format("Port {} isn't forwarded. On the host: quelt config forward-ports {}", *port, *port)));
    }
    // A list edited by hand may give two apps one listener: neither is
    // served rather than the wrong one; the others are.
    if (auto clash = forward_port_clash(*port, listed, forward_own_ports())) {
      return reply(web::Response::text(
          503, fmt::format("Port {} can't be served: {}. On the host: quelt config forward-ports", *port, *clash)));
    }
    std::string rest = raw_rest(request.path);
    net::co_spawn(io, admit_owner(origins, *port, std::move(rest), std::move(request), std::move(reply)),
                  net::detached);
  };
}

}  // namespace

std::string caller_address(std::string_view remote) {
  auto ip = ip_parse(remote);
  return ip ? ip_text(ip_unmapped(*ip)) : std::string(remote);
}

web::Response redirect_see_other(std::string location, std::optional<std::string> cookie) {
  web::Response r;
  r.status = 303;
  r.headers.push_back({"Location", std::move(location)});
  if (cookie) r.headers.push_back({"Set-Cookie", std::move(*cookie)});
  return r;
}

web::Router forward_routes(net::io_context& io, std::shared_ptr<AppOrigins> origins) {
  // A body sent here is not read: the browser goes on without it.
  const web::RouteOptions streamed{0, true};
  web::Router r;
  r.get("/fwd/auth", forward_auth(io, origins));
  r.route("/fwd/{port}", web::kAnyMethod, forward_port_redirect());
  r.route("/fwd/{port}/", web::kAnyMethod, forward_port_handler(io, origins), streamed);
  r.route("/fwd/{port}/{*rest}", web::kAnyMethod, forward_port_handler(io, origins), streamed);
  return r;
}

}  // namespace quelt::forward
