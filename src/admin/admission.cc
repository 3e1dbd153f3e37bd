#include "admin/admission.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>

#include "admin/answers.h"
#include "base/blocking_pool.h"
#include "tailscale/identity.h"

namespace quelt::admin {

namespace asio = boost::asio;

namespace {

tailscale::HeaderList header_list(const web::Request& request) {
  tailscale::HeaderList out;
  out.reserve(request.headers.size());
  for (const auto& h : request.headers) out.emplace_back(h.name, h.value);
  return out;
}

// Lets exactly one answer through, whichever way the task ends.
struct Once {
  explicit Once(web::Reply r) : reply(std::move(r)) {}
  void operator()(web::Response response) {
    if (!sent.exchange(true)) reply(std::move(response));
  }
  web::Reply reply;
  std::atomic<bool> sent{false};
};

asio::awaitable<void> owner_then(tailscale::IdentityContext identity, web::Request request, Work work,
                                 std::shared_ptr<Once> answer) {
  auto checking = tailscale::tailnet_owner_proof(std::move(identity), header_list(request), request.remote);
  const tailscale::OwnerProof proof = co_await std::move(checking);
  if (proof == tailscale::OwnerProof::kThrottled) {
    (*answer)(web::Response::json(429, std::string(kTooManyAttempts)));
    co_return;
  }
  if (proof != tailscale::OwnerProof::kOwner) {
    (*answer)(web::Response::json(403, std::string(kOwnerOnly)));
    co_return;
  }
  auto job = run_blocking(std::move(work));
  auto done = co_await std::move(job);
  if (!done) {
    (*answer)(web::Response::text(500, "the request failed on the way"));
    co_return;
  }
  (*answer)(std::move(*done));
}

}  // namespace

std::optional<web::Response> admin_missing_peer(const web::Request& request) {
  if (!request.remote.empty()) return std::nullopt;
  return web::Response::text(500, "Missing request extension: the connection's peer address was not recorded");
}

void admin_owner_then(asio::io_context& io, const tailscale::IdentityContext& identity, web::Request request, Work work,
                      web::Reply reply) {
  auto answer = std::make_shared<Once>(std::move(reply));
  asio::co_spawn(io, owner_then(identity, std::move(request), std::move(work), answer),
                 [answer](std::exception_ptr failed) {
                   if (failed) (*answer)(web::Response::text(500, "the request failed on the way"));
                 });
}

web::Handler admin_get(asio::io_context& io, tailscale::IdentityContext identity, std::function<web::Response()> work) {
  return [&io, identity = std::move(identity), work = std::move(work)](web::Request request, web::Reply reply) {
    if (auto missing = admin_missing_peer(request)) return reply(std::move(*missing));
    admin_owner_then(io, identity, std::move(request), work, std::move(reply));
  };
}

}  // namespace quelt::admin
