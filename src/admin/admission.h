// What every /admin/api/ endpoint runs before its own work, in order: the
// caller's address, the headers, the JSON body (PUT and POST), then the
// owner check. The work itself runs on the blocking pool.
#pragma once

#include <functional>
#include <utility>

#include "messages/http_body.h"
#include "tailscale/identity.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::admin {

inline constexpr size_t kAdminBodyLimit = 2 * 1024 * 1024;

using Work = std::function<web::Response()>;

// 500 "Missing request extension: ..." for a request without the caller's
// address, else none.
std::optional<web::Response> admin_missing_peer(const web::Request& request);

// The owner check by the host's identity (403 {"error":"owner only"} for
// anyone else), then `work`.
void admin_owner_then(boost::asio::io_context& io, const tailscale::IdentityContext& identity, web::Request request,
                      Work work, web::Reply reply);

// A GET endpoint: any body is ignored.
web::Handler admin_get(boost::asio::io_context& io, tailscale::IdentityContext identity,
                       std::function<web::Response()> work);

// A PUT or POST endpoint whose body is read into `T` before the owner check.
template <class T>
web::Handler admin_with_body(boost::asio::io_context& io, tailscale::IdentityContext identity,
                             std::function<web::Response(T)> work) {
  return [&io, identity = std::move(identity), work = std::move(work)](web::Request request, web::Reply reply) {
    if (auto missing = admin_missing_peer(request)) return reply(std::move(*missing));
    auto in = messages::read_json_body<T>(request.header("Content-Type").value_or(""), request.body);
    if (!in.ok()) return reply(web::Response::text(in.refusal.status, in.refusal.text));
    admin_owner_then(
        io, identity, std::move(request), [work, body = std::move(*in.value)] { return work(body); }, std::move(reply));
  };
}

}  // namespace quelt::admin
