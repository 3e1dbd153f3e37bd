#include "session/admission.h"

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session/control.h"
#include "session/routines.h"
#include "session/server_state.h"

namespace quelt::session {

namespace asio = boost::asio;

wt::Task<Result<void>> refuse_viewer(wt::SendStream& send, SessionShared& shared,
                                     std::optional<messages::ServerMsg> msg, std::string_view reason) {
  if (msg) {
    if (auto sent = co_await control_send(send, *msg); !sent) co_return sent.error();
  }
  asio::steady_timer pause(co_await asio::this_coro::executor, shared.services->timings.refusal_pause);
  co_await pause.async_wait(asio::use_awaitable);
  shared.conn.close(1, reason);
  co_return Result<void>();
}

wt::Task<Result<std::optional<Admitted>>> viewer_admit(wt::SendStream& send, SessionShared& shared,
                                                       const messages::client::Hello& hello, bool real_hello) {
  (void)real_hello;  // the tailnet way needs a real hello
  const std::string& addr = shared.client_ip;
  if (signin_failures_blocked(addr)) {
    spdlog::warn("{}: rejected (too many failed sign-ins)", addr);
    std::optional<messages::ServerMsg> msg = messages::server::Error{"unauthorized"};
    auto r = co_await refuse_viewer(send, shared, std::move(msg), "too many attempts");
    if (!r) co_return r.error();
    co_return std::optional<Admitted>();
  }
  const std::string owner = shared.services->owner_token ? shared.services->owner_token() : std::string();
  if (!owner.empty() && hello.token && constant_time_equal(owner, *hello.token)) {
    Admitted a;
    a.kind = ViewerKind::Token;
    a.device = messages::hello_device_name(hello);
    a.perms = Perms{true, true, true, true};
    spdlog::info("{}: signed in with the access token", addr);
    co_return std::optional<Admitted>(std::move(a));
  }
  signin_failure_note(addr);
  spdlog::warn("{}: rejected (bad or missing token)", addr);
  // Arguments are built first: g++ 12 mishandles temporaries inside co_await.
  std::optional<messages::ServerMsg> msg = messages::server::Error{"unauthorized"};
  auto r = co_await refuse_viewer(send, shared, std::move(msg), "unauthorized");
  if (!r) co_return r.error();
  co_return std::optional<Admitted>();
}

}  // namespace quelt::session
