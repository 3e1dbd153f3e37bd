#include "webtransport/exchange_testing.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace quelt::wt::testing {

namespace asio = boost::asio;

namespace {
std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
}  // namespace

Task<Result<std::string>> read_all(RecvStream s, size_t limit) {
  std::string out;
  for (;;) {
    auto c = co_await s.read_some(64 * 1024);
    if (!c) co_return c.error();
    out.append(c->bytes.begin(), c->bytes.end());
    if (out.size() > limit) co_return make_error("stream too long");
    if (c->fin) co_return out;
  }
}

namespace {

Task<void> serve_bidi(Session session, BidiStream bs, std::shared_ptr<Seen> seen) {
  auto body = co_await read_all(bs.recv);
  if (!body) co_return;
  {
    std::lock_guard lock(seen->mu);
    seen->bidi.push_back(*body);
  }
  if (*body == "close-me") {
    session.close(kCloseCode, kCloseReason);
    co_return;
  }
  auto reply = bytes("echo:" + *body);
  if (co_await bs.send.write(reply)) (void)co_await bs.send.finish();
}

Task<void> serve_uni(Session session, RecvStream rs, std::shared_ptr<Seen> seen) {
  auto body = co_await read_all(rs);
  if (!body) co_return;
  {
    std::lock_guard lock(seen->mu);
    seen->uni.push_back(*body);
  }
  auto out = co_await session.open_uni();
  if (!out) co_return;
  auto reply = bytes("server-uni:" + *body);
  if (co_await out->write(reply)) (void)co_await out->finish();
}

Task<void> bidi_loop(Session session, std::shared_ptr<Seen> seen) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto bs = co_await session.accept_bidi();
    if (!bs) co_return;
    asio::co_spawn(ex, serve_bidi(session, std::move(*bs), seen), asio::detached);
  }
}

Task<void> uni_loop(Session session, std::shared_ptr<Seen> seen) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto rs = co_await session.accept_uni();
    if (!rs) co_return;
    asio::co_spawn(ex, serve_uni(session, std::move(*rs), seen), asio::detached);
  }
}

Task<void> datagram_loop(Session session, std::shared_ptr<Seen> seen) {
  for (;;) {
    auto d = co_await session.recv_datagram();
    if (!d) co_return;
    {
      std::lock_guard lock(seen->mu);
      seen->datagrams.push_back(text(*d));
    }
    (void)session.send_datagram(bytes("dg:" + text(*d)));
  }
}

}  // namespace

Task<void> serve_exchange(Session session, std::shared_ptr<Seen> seen) {
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, bidi_loop(session, seen), asio::detached);
  asio::co_spawn(ex, uni_loop(session, seen), asio::detached);
  asio::co_spawn(ex, datagram_loop(session, seen), asio::detached);
  (void)co_await session.closed();
  std::lock_guard lock(seen->mu);
  seen->sessions_closed++;
}

Task<void> accept_loop(Endpoint ep, std::shared_ptr<Seen> seen, std::string path) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto incoming = co_await ep.next();
    if (!incoming) co_return;
    {
      std::lock_guard lock(seen->mu);
      seen->requests.push_back(incoming->request());
    }
    if (!path.empty() && incoming->request().path.rfind(path, 0) != 0) {
      co_await incoming->reject(403);
      continue;
    }
    auto session = co_await incoming->accept();
    if (!session) continue;
    asio::co_spawn(ex, serve_exchange(*session, seen), asio::detached);
  }
}

Task<std::string> client_exchange(Session session) {
  auto ex = co_await asio::this_coro::executor;
  // Bidirectional echo.
  auto bs = co_await session.open_bidi();
  if (!bs) co_return "open_bidi: " + bs.message();
  if (auto w = co_await bs->send.write(bytes("ping-bidi")); !w) co_return "write: " + w.message();
  if (auto f = co_await bs->send.finish(); !f) co_return "finish: " + f.message();
  auto echo = co_await read_all(bs->recv);
  if (!echo) co_return "bidi read: " + echo.message();
  if (*echo != "echo:ping-bidi") co_return "bidi answer: " + *echo;

  // One-way streams both ways.
  auto us = co_await session.open_uni();
  if (!us) co_return "open_uni: " + us.message();
  if (auto w = co_await us->write(bytes("client-uni")); !w) co_return "uni write: " + w.message();
  if (auto f = co_await us->finish(); !f) co_return "uni finish: " + f.message();
  auto in = co_await session.accept_uni();
  if (!in) co_return "accept_uni: " + in.message();
  auto uni = co_await read_all(*in);
  if (!uni) co_return "uni read: " + uni.message();
  if (*uni != "server-uni:client-uni") co_return "uni answer: " + *uni;

  // Datagrams both ways; they may be lost, so send until one comes back.
  auto got = std::make_shared<std::optional<std::string>>();
  auto done = std::make_shared<bool>(false);
  asio::co_spawn(
      ex,
      [session, got, done]() mutable -> Task<void> {
        auto d = co_await session.recv_datagram();
        if (d) *got = text(*d);
        *done = true;
      },
      asio::detached);
  asio::steady_timer timer(ex);
  for (int i = 0; i < 100 && !*done; ++i) {
    if (auto s = session.send_datagram(bytes("dg-ping")); !s) co_return "send_datagram: " + s.message();
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (!got->has_value()) co_return "no datagram came back";
  if (**got != "dg:dg-ping") co_return "datagram answer: " + **got;

  // The server closes on request; the code and reason must arrive.
  auto cs = co_await session.open_bidi();
  if (!cs) co_return "open_bidi: " + cs.message();
  (void)co_await cs->send.write(bytes("close-me"));
  (void)co_await cs->send.finish();
  auto closed = co_await session.closed();
  if (closed.code != kCloseCode || closed.reason != kCloseReason)
    co_return "closed with " + std::to_string(closed.code) + " \"" + closed.reason + "\"";
  co_return "";
}

}  // namespace quelt::wt::testing
