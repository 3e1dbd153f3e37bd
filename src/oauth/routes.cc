#include "oauth/routes.h"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <thread>

#include "agents/funnel.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "form/urlencoded.h"
#include "messages/http_body.h"
#include "oauth/handlers.h"
#include "oauth/http.h"
#include "oauth/pending.h"
#include "tailscale/identity.h"
#include "testmode/switch.h"
#include "web/listen.h"
#include "web/middleware.h"
#include "web/server.h"

namespace quelt::oauth {

namespace asio = boost::asio;

namespace {}  // namespace

web::Handler on_worker(std::shared_ptr<SignIns> sign_ins, std::function<web::Response(const web::Request&)> fn) {
  return [sign_ins = std::move(sign_ins), fn = std::move(fn)](web::Request request, web::Reply reply) {
    if (!sign_ins->requests.post([fn, request = std::move(request), reply] { reply(fn(request)); })) {
      reply(web::Response::text(503, std::string(kOauthBusy)));
    }
  };
}

web::Handler form_on_worker(std::shared_ptr<SignIns> sign_ins,
                            std::function<web::Response(const web::Request&, const Form&)> fn) {
  return on_worker(std::move(sign_ins), [fn = std::move(fn)](const web::Request& request) {
    auto form = messages::read_form_map(request.header("content-type").value_or(""), request.body);
    if (!form.ok()) return web::Response::text(form.refusal.status, form.refusal.text);
    return fn(request, *form.value);
  });
}

bool from_owner_device(asio::io_context& io, const tailscale::IdentityContext& identity, const web::Request& request) {
  if (peer_is_local(request.remote)) return false;
  tailscale::HeaderList headers;
  for (const auto& h : request.headers) headers.emplace_back(h.name, h.value);
  try {
    return asio::co_spawn(io, tailscale::tailnet_identity(identity, std::move(headers), request.remote),
                          asio::use_future)
        .get();
  } catch (...) {
    return false;
  }
}

namespace {

// One path of the table: its methods and their handlers. The CORS answer,
// no-store, HEAD and the 405 are made here rather than in router layers, so
// they hold the same once the table is merged into the web listener's.
struct PathRoute {
  std::string pattern;
  std::vector<std::pair<web::Method, web::Handler>> methods;
  std::string allow;  // the 405's header
};

void finish_answer(web::Response& r, const std::optional<std::string>& origin) {
  r.set_header("Cache-Control", "no-store");
  if (!origin || !header_text_ok(*origin)) return;
  r.set_header("Access-Control-Allow-Origin", *origin);
  r.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  r.set_header("Access-Control-Allow-Headers",
               "authorization, content-type, mcp-protocol-version, mcp-session-id, last-event-id");
  r.set_header("Access-Control-Expose-Headers", "www-authenticate, mcp-session-id");
}

std::optional<std::string> allowed_origin(const web::Request& request) {
  const auto origin_header = request.header("origin");
  std::optional<std::string_view> origin;
  if (origin_header && header_text_ok(*origin_header)) origin = origin_header;
  return cors_allowed_origin(request.path, origin);
}

web::Handler path_handler(std::shared_ptr<const PathRoute> route) {
  return [route](web::Request request, web::Reply reply) {
    // An absolute-form target names the authority the way HTTP/2 does.
    if (!request.header("host")) {
      if (auto sep = request.target.find("://"); !request.target.starts_with('/') && sep != std::string::npos) {
        const size_t start = sep + 3;
        const size_t end = request.target.find_first_of("/?#", start);
        std::string authority = request.target.substr(start, end == std::string::npos ? end : end - start);
        if (!authority.empty() && header_text_ok(authority)) request.headers.push_back({"host", authority});
      }
    }
    const std::optional<std::string> allowed = allowed_origin(request);
    if (allowed && request.method == "OPTIONS") {
      web::Response r = empty(204);
      finish_answer(r, allowed);
      return reply(std::move(r));
    }
    web::Method m = web::method_from(request.method);
    const bool head = m == web::kHead;
    if (head) m = web::kGet;
    const web::Handler* handler = nullptr;
    for (const auto& [method, h] : route->methods) {
      if (method == m) handler = &h;
    }
    if (!handler) {
      web::Response r = empty(405);
      r.set_header("Allow", route->allow);
      finish_answer(r, allowed);
      return reply(std::move(r));
    }
    (*handler)(std::move(request), [reply, allowed, head](web::Response r) {
      finish_answer(r, allowed);
      if (head) r.body.clear();
      reply(std::move(r));
    });
  };
}

}  // namespace

web::Router oauth_router(asio::io_context& io, const OauthRoutes& routes) {
  // A quick-support host starts no sign-in: where one would begin, 404.
  const bool support = routes.support;
  const std::shared_ptr<SignIns> sign_ins = routes.sign_ins;
  using Plain = std::function<web::Response(const web::Request&)>;
  using WithForm = std::function<web::Response(const web::Request&, const Form&)>;
  auto starts = [support](Plain fn) -> Plain {
    if (support) return [](const web::Request&) { return support_refusal(); };
    return fn;
  };
  auto starts_form = [support](WithForm fn) -> WithForm {
    if (support) return [](const web::Request&, const Form&) { return support_refusal(); };
    return fn;
  };
  std::vector<PathRoute> table;
  table.push_back({"/.well-known/oauth-authorization-server",
                   {{web::kGet, web::sync_handler(starts(metadata_handler))}},
                   "GET,HEAD"});
  table.push_back({"/.well-known/oauth-protected-resource",
                   {{web::kGet, web::sync_handler(starts(protected_resource_handler))}},
                   "GET,HEAD"});
  table.push_back({"/.well-known/oauth-protected-resource/mcp",
                   {{web::kGet, web::sync_handler(starts(protected_resource_handler))}},
                   "GET,HEAD"});
  table.push_back({"/oauth/register",
                   {{web::kPost, on_worker(sign_ins, starts([sign_ins](const web::Request& r) {
                                             return register_handler(*sign_ins, r);
                                           }))}},
                   "POST"});
  table.push_back({"/oauth/register/{id}",
                   {{web::kGet, on_worker(sign_ins, register_get_handler)},
                    {web::kPut, on_worker(sign_ins, register_put_handler)},
                    {web::kDelete, on_worker(sign_ins, register_delete_handler)}},
                   "GET,HEAD,PUT,DELETE"});
  table.push_back({"/oauth/authorize",
                   {{web::kGet, on_worker(sign_ins, starts([&io, sign_ins](const web::Request& r) {
                                            return authorize_page_handler(io, sign_ins, r);
                                          }))}},
                   "GET,HEAD"});
  table.push_back({"/oauth/authorize/decide",
                   {{web::kPost, form_on_worker(sign_ins,
                                                [&io, sign_ins](const web::Request& r, const Form& f) {
                                                  return authorize_decide_handler(io, *sign_ins, r, f);
                                                })}},
                   "POST"});
  table.push_back({"/oauth/authorize/wait",
                   {{web::kGet, web::sync_handler([sign_ins](const web::Request& r) {
                       return authorize_wait_handler(*sign_ins, r);
                     })}},
                   "GET,HEAD"});
  table.push_back({"/oauth/token",
                   {{web::kPost, form_on_worker(sign_ins, starts_form([sign_ins](const web::Request& r, const Form& f) {
                                                  return token_handler(*sign_ins, r, f);
                                                }))}},
                   "POST"});
  table.push_back(
      {"/oauth/revoke",
       {{web::kPost, form_on_worker(sign_ins, [sign_ins](const web::Request& r,
                                                         const Form& f) { return revoke_handler(*sign_ins, r, f); })}},
       "POST"});
  // The MCP endpoint lives elsewhere; the host hands its handler in.
  if (routes.mcp) table.push_back({"/mcp", {{web::kPost, *routes.mcp}}, "POST"});

  web::Router router;
  for (auto& route : table) {
    auto shared = std::make_shared<const PathRoute>(std::move(route));
    web::RouteOptions options;
    options.body_limit = 64 * 1024;
    // The server's 413 is an answer of these routes too.
    options.finish_refusal = [](const web::Request& request, web::Response& r) {
      finish_answer(r, allowed_origin(request));
    };
    router.route(shared->pattern, web::kAnyMethod, path_handler(shared), std::move(options));
  }
  return router;
}

std::optional<uint16_t> test_public_port(const char* value) {
  if (!value) return std::nullopt;
  std::string_view v(value);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.size() > 5) return std::nullopt;
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

void agents_listener_start(asio::io_context& io, const OauthRoutes& routes) {
  uint16_t port = 18443;
  if (test_mode_enabled()) {
    auto picked = test_public_port(std::getenv("QUELT_TEST_PUBLIC_PORT"));
    if (!picked) return;
    port = *picked;
  }
  if (routes.support) return;
  if (!test_mode_enabled()) {
    // The check runs a program that may take seconds: a thread of its own,
    // which the host's stop ends between passes.
    host_threads().start("quelt-funnel", [](const ThreadStop& stop) {
      do {
        agents_funnel_cleanup();
      } while (stop.wait_for(std::chrono::seconds(60)));
    });
  }

  auto bound = web::tcp_listen_all({"127.0.0.1"}, port);
  if (bound.sockets.empty()) {
    spdlog::warn("agents: can't listen on 127.0.0.1:{} ({}); agents from anywhere are unavailable", port,
                 bound.message.empty() ? "could not resolve to any address" : bound.message);
    return;
  }
  web::Router router = oauth_router(io, routes);
  router.guard(web::origin_middleware());
  auto service = web::Service::build(std::move(router));
  if (!service) {
    spdlog::warn("agents: {}", service.message());
    return;
  }
  web::listener_socket(io, std::move(bound.sockets), *service, nullptr);
}

}  // namespace quelt::oauth
