#include "session/control.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "messages/control_frame.h"

namespace quelt::session {

namespace asio = boost::asio;

Result<std::string> control_frame(const messages::ServerMsg& msg) {
  const std::string json = messages::server_msg_json(msg);
  std::string frame;
  frame.reserve(json.size() + 4);
  if (auto encoded = messages::control_frame_encode(json, frame); !encoded) return encoded.error();
  return frame;
}

wt::Task<Result<void>> control_write_frame(wt::SendStream& send, const std::string& frame) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
  co_return co_await send.write(bytes);
}

wt::Task<Result<void>> control_send_text(wt::SendStream& send, std::string_view json) {
  std::string frame;
  frame.reserve(json.size() + 4);
  if (auto encoded = messages::control_frame_encode(json, frame); !encoded) co_return encoded.error();
  co_return co_await control_write_frame(send, frame);
}

wt::Task<Result<void>> control_send(wt::SendStream& send, const messages::ServerMsg& msg) {
  auto frame = control_frame(msg);
  if (!frame) co_return frame.error();
  co_return co_await control_write_frame(send, *frame);
}

wt::Task<Result<ControlRead>> control_read(wt::RecvStream& recv) {
  auto head = co_await recv.read_exact(4);
  if (!head) co_return ControlRead(EndOfStream{});
  const uint32_t n = messages::control_frame_length(head->data());
  if (n > messages::kControlFrameMax) co_return make_error("control message too large: " + std::to_string(n));
  if (n == 0) co_return ControlRead(std::string());
  auto body = co_await recv.read_exact(n);
  if (!body) co_return make_error("truncated control message: " + body.message());
  co_return ControlRead(std::string(body->begin(), body->end()));
}

wt::Task<Result<ControlRead>> ControlReader::next() {
  // Most control messages fit one read; a larger frame's rest is read whole.
  constexpr size_t kReadSize = 65'536;
  auto bytes_of = [](const std::vector<uint8_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  for (;;) {
    auto frame = frames_.next();
    if (!frame) co_return frame.error();
    if (*frame) co_return ControlRead(std::move(**frame));
    if (const size_t missing = frames_.missing(); missing > 0) {
      // The length is known: one wait for the rest of the body.
      auto rest = co_await recv_.read_exact(missing);
      if (!rest) co_return make_error("truncated control message: " + rest.message());
      frames_.feed(bytes_of(*rest));
      continue;
    }
    auto chunk = co_await recv_.read_some(kReadSize);
    // Before a whole length the stream's end (or loss) ends the messages
    // quietly, as control_read's does.
    if (!chunk || (chunk->bytes.empty() && chunk->fin)) co_return ControlRead(EndOfStream{});
    frames_.feed(bytes_of(chunk->bytes));
  }
}

wt::Task<bool> read_within(wt::RecvStream recv, std::chrono::milliseconds limit, wt::Task<void> read,
                           std::chrono::milliseconds grace) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto done = std::make_shared<Done>(ex, 1);
  asio::co_spawn(
      ex,
      [](wt::Task<void> read, std::shared_ptr<Done> done) -> asio::awaitable<void> {
        co_await std::move(read);
        done->try_send(boost::system::error_code{});
      }(std::move(read), done),
      asio::detached);
  asio::steady_timer timer(ex, limit);
  auto first = co_await (done->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return true;
  recv.stop(0);
  if (grace.count() > 0) {
    asio::steady_timer wait(ex, grace);
    (void)co_await (done->async_receive(asio::use_awaitable) || wait.async_wait(asio::use_awaitable));
  }
  co_return false;
}

wt::Task<Result<ControlMsg>> control_read_msg(wt::RecvStream& recv, std::chrono::milliseconds limit) {
  auto out = std::make_shared<std::optional<Result<ControlRead>>>();
  auto reading = [](wt::RecvStream recv, std::shared_ptr<std::optional<Result<ControlRead>>> out) -> wt::Task<void> {
    out->emplace(co_await control_read(recv));
  }(recv, out);
  // On a time-out the read gets a second to end, never an unbounded wait.
  auto within = read_within(recv, limit, std::move(reading), std::chrono::seconds(1));
  if (!co_await std::move(within)) co_return ControlMsg(TimedOut{});
  auto read = std::move(**out);
  if (!read) co_return read.error();
  if (std::holds_alternative<EndOfStream>(*read)) co_return ControlMsg(EndOfStream{});
  auto msg = messages::client_msg_from_json(std::get<std::string>(*read));
  if (!msg) co_return msg.error();
  co_return ControlMsg(std::move(*msg));
}

}  // namespace quelt::session
