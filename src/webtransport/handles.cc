// The public handles: each call hops to its connection's strand and back.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "webtransport/conn.h"

namespace quelt::wt {

namespace {
Task<void> on_strand_void(Strand strand, Task<void> task) {
  co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}
}  // namespace

Task<Result<Chunk>> RecvStream::read_some(size_t max) {
  co_return co_await on_strand(conn_->strand(), conn_->read_some(state_, max));
}
Task<Result<std::vector<uint8_t>>> RecvStream::read_exact(size_t n) {
  co_return co_await on_strand(conn_->strand(), conn_->read_exact(state_, n));
}
void RecvStream::stop(uint32_t code) {
  asio::post(conn_->strand(), [c = conn_, s = state_, code] { c->stop_reading(s, code); });
}
int64_t RecvStream::id() const { return state_->id; }
std::optional<uint32_t> RecvStream::reset_code() const {
  // Read after a failed read, on the caller's side of the strand hand-off.
  auto r = state_->reset;
  if (!r) return std::nullopt;
  return wt_error_from_h3(*r);
}

Task<Result<void>> SendStream::write(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  co_return co_await on_strand(conn_->strand(), conn_->write(state_, std::move(copy)));
}
Task<Result<void>> SendStream::finish() { co_return co_await on_strand(conn_->strand(), conn_->finish(state_)); }
void SendStream::reset(uint32_t code) {
  asio::post(conn_->strand(), [c = conn_, s = state_, code] { c->reset_stream(s, code); });
}
int64_t SendStream::id() const { return state_->id; }

Task<Result<std::vector<uint8_t>>> Session::recv_datagram() {
  auto state = state_;  // the inbox lives as long as this wait
  // One already waiting is taken at once: in a burst the reader goes
  // through the inbox without a hand-off per datagram.
  std::optional<Result<std::vector<uint8_t>>> ready;
  state->datagrams.try_receive([&ready](boost::system::error_code ec, std::vector<uint8_t> d) {
    if (ec)
      ready.emplace(make_error("session closed"));
    else
      ready.emplace(std::move(d));
  });
  if (ready) co_return std::move(*ready);
  // The datagram arrives on a runtime thread that has just read it: the
  // reader resumes there, after that thread's current handler, instead of
  // waking another thread to take it over (a wake costs more than the rest
  // of the round trip). Posted from outside the runtime it still goes to
  // any thread.
  const auto ex = asio::prefer(co_await asio::this_coro::executor, asio::execution::relationship.continuation);
  auto [ec, d] = co_await state->datagrams.async_receive(asio::bind_executor(ex, asio::as_tuple(asio::use_awaitable)));
  if (ec) co_return make_error("session closed");
  co_return std::move(d);
}
Task<Result<BidiStream>> Session::accept_bidi() {
  co_return co_await on_strand(conn_->strand(), conn_->sessions().accept_bidi(state_));
}
Task<Result<RecvStream>> Session::accept_uni() {
  co_return co_await on_strand(conn_->strand(), conn_->sessions().accept_uni(state_));
}
Task<Result<SendStream>> Session::open_uni() {
  co_return co_await on_strand(conn_->strand(), conn_->sessions().open_uni(state_));
}
Task<Result<BidiStream>> Session::open_bidi() {
  co_return co_await on_strand(conn_->strand(), conn_->sessions().open_bidi(state_));
}

Result<void> Session::send_datagram(std::span<const uint8_t> payload) {
  if (state_->closed_flag) return make_error("session closed");
  const auto max = max_datagram_size();
  if (!max) return make_error("the peer takes no datagrams");
  if (payload.size() > *max)
    return make_error("datagram of " + std::to_string(payload.size()) + " bytes is larger than the maximum " +
                      std::to_string(*max));
  if (state_->dgram_queued.fetch_add(1) >= Conn::kDatagramQueueCapacity) {
    state_->dgram_queued.fetch_sub(1);
    return make_error(std::string(kDatagramQueueFull));
  }
  conn_->post_datagram(state_, payload);
  return {};
}

std::optional<size_t> Session::max_datagram_size() const {
  auto m = conn_->max_datagram_payload();
  if (!m) return std::nullopt;
  const size_t prefix = varint_size(static_cast<uint64_t>(state_->id / 4));
  return *m > prefix ? *m - prefix : 0;
}
size_t Session::datagram_queue_capacity() const { return Conn::kDatagramQueueCapacity; }
size_t Session::datagram_queue_free() const {
  const size_t used = state_->dgram_queued.load();
  return used >= Conn::kDatagramQueueCapacity ? 0 : Conn::kDatagramQueueCapacity - used;
}
std::chrono::microseconds Session::rtt() const { return conn_->rtt(); }
void Session::close(uint32_t code, std::string_view reason) {
  asio::post(conn_->strand(),
             [c = conn_, s = state_, code, r = std::string(reason)] { c->sessions().close_session(s, code, r); });
}
Task<SessionClose> Session::closed() {
  co_return co_await on_strand(conn_->strand(), conn_->sessions().session_closed(state_));
}
bool Session::is_closed() const { return state_->closed_flag; }
int64_t Session::id() const { return state_->id; }
std::string Session::peer() const { return state_->peer; }

const ConnectRequest& IncomingSession::request() const { return state_->request; }
Task<Result<Session>> IncomingSession::accept() {
  co_return co_await on_strand(conn_->strand(), conn_->h3().accept_request(state_));
}
Task<void> IncomingSession::reject(int status) {
  auto c = conn_;
  auto s = state_;
  co_await on_strand_void(c->strand(),
                          [](std::shared_ptr<Conn> c, std::shared_ptr<RequestState> s, int status) -> Task<void> {
                            c->h3().reject_request(s, status);
                            co_return;
                          }(c, s, status));
}

}  // namespace quelt::wt
