#include "signin/acl_api.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "acl/rules.h"
#include "base/blocking_pool.h"
#include "base/text.h"
#include "json/declare.h"
#include "tailscale/identity.h"

namespace quelt::signin {

namespace asio = boost::asio;

namespace {

struct AclAnswer {
  std::vector<Rule> rules;
  bool implicit = false;
};
QUELT_JSON_RECORD(AclAnswer, QUELT_F(rules), QUELT_F(implicit));

struct AclSaved {
  std::vector<Rule> rules;
};
QUELT_JSON_RECORD(AclSaved, QUELT_F(rules));

bool header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

tailscale::HeaderList header_list(const web::Request& request) {
  tailscale::HeaderList headers;
  for (const auto& h : request.headers) headers.emplace_back(h.name, h.value);
  return headers;
}

web::Response forbidden() {
  web::Response r;
  r.status = 403;
  return r;
}

asio::awaitable<web::Response> acl_read(tailscale::IdentityContext identity, web::Request request) {
  auto asking = tailscale::tailnet_identity(std::move(identity), header_list(request), request.remote);
  if (!co_await std::move(asking)) co_return forbidden();
  auto loading = run_blocking([] {
    AclAnswer answer{acl_load(), false};
    if (answer.rules.empty()) answer = AclAnswer{acl_rules_effective(), true};
    return json::to_json(answer);
  });
  auto body = co_await std::move(loading);
  if (!body) co_return web::Response::text(500, "reading the access rules failed");
  co_return web::Response::json(200, std::move(*body));
}

asio::awaitable<web::Response> acl_replace(tailscale::IdentityContext identity, web::Request request) {
  auto asking = tailscale::tailnet_identity(std::move(identity), header_list(request), request.remote);
  if (!co_await std::move(asking)) co_return forbidden();
  if (auto refused = acl_body_json(request)) co_return std::move(*refused);
  auto rules = acl_rules_parse(request.body);
  if (!rules) co_return web::Response::text(400, rules.message());
  // The rules' refusals are the caller's (400); past them a failure is the
  // save's, on this computer (500).
  for (const Rule& rule : *rules) {
    if (auto valid = acl_matcher_check(rule.match); !valid) co_return web::Response::text(400, valid.message());
  }
  auto saving = run_blocking([rules = *rules]() -> Result<std::string> {
    if (auto saved = acl_save(rules); !saved) return saved.error();
    return json::to_json(AclSaved{rules});
  });
  auto saved = co_await std::move(saving);
  if (!saved) co_return web::Response::text(500, "saving the access rules failed");
  if (!*saved) co_return web::Response::text(500, "saving the access rules failed: " + saved->message());
  co_return web::Response::json(200, std::move(**saved));
}

web::Handler spawned(asio::io_context& io, tailscale::IdentityContext identity,
                     asio::awaitable<web::Response> (*fn)(tailscale::IdentityContext, web::Request)) {
  return [&io, identity = std::move(identity), fn](web::Request request, web::Reply reply) {
    asio::co_spawn(io, fn(identity, std::move(request)),
                   [reply = std::move(reply)](std::exception_ptr failed, web::Response r) {
                     reply(failed ? web::Response::text(500, "internal error") : std::move(r));
                   });
  };
}

}  // namespace

std::optional<web::Response> acl_body_json(const web::Request& request) {
  if (auto type = request.header("Content-Type"); type && header_text(*type)) {
    const std::string_view media = text::trim(type->substr(0, type->find(';')));
    if (text::ascii_lower(media) == "application/json") return std::nullopt;
  }
  return web::Response::json(415, R"({"error":"send the body as JSON, with Content-Type: application/json"})");
}

web::Router acl_router(asio::io_context& io, const tailscale::IdentityContext& identity) {
  web::Router router;
  router.get("/admin/api/acl", spawned(io, identity, acl_read));
  router.put("/admin/api/acl", spawned(io, identity, acl_replace));
  return router;
}

}  // namespace quelt::signin
