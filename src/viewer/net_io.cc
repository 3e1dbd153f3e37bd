// Control framing and the producers that feed a session's inbox.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "viewer/net.h"

namespace quelt::viewer::net {

namespace asio = boost::asio;
using json = nlohmann::ordered_json;

wt::Task<void> Signal::wait() {
  boost::system::error_code ec;
  co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

wt::Task<Result<void>> viewer_stream_write(wt::SendStream& stream, ByteView bytes) {
  co_return co_await stream.write(bytes);
}

std::string control_frame(const json& value) {
  const std::string body = value.dump(-1, ' ', false, json::error_handler_t::replace);
  const auto n = static_cast<uint32_t>(body.size());
  std::string frame;
  frame.reserve(4 + body.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  frame += body;
  return frame;
}

wt::Task<Result<void>> viewer_send_control(wt::SendStream& stream, const json& value) {
  std::string frame = control_frame(value);
  co_return co_await stream.write(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
}

wt::Task<Result<Bytes>> read_exact_vec(wt::RecvStream& stream, size_t n) {
  if (n == 0) co_return Bytes{};
  co_return co_await stream.read_exact(n);
}

wt::Task<Result<Bytes>> read_stream_to_end(wt::RecvStream& stream, size_t limit) {
  Bytes out;
  for (;;) {
    auto chunk = co_await stream.read_some(65'536);
    if (!chunk) co_return chunk.error();
    out.insert(out.end(), chunk->bytes.begin(), chunk->bytes.end());
    if (out.size() > limit) co_return make_error("too big");
    if (chunk->fin) co_return out;
  }
}

namespace {

// One frame's value; none at a clean end between frames.
wt::Task<Result<std::optional<json>>> read_control_frame(wt::RecvStream& stream) {
  Bytes first;
  while (first.empty()) {
    auto chunk = co_await stream.read_some(1);
    if (!chunk) co_return chunk.error();
    first = std::move(chunk->bytes);
    if (first.empty() && chunk->fin) co_return std::optional<json>();
  }
  auto rest = co_await stream.read_exact(3);
  if (!rest) co_return rest.error();
  const uint32_t n = first[0] | (uint32_t((*rest)[0]) << 8) | (uint32_t((*rest)[1]) << 16) |
                     (uint32_t((*rest)[2]) << 24);
  if (n > kControlLimit) co_return make_error("control message too long");
  auto body = co_await read_exact_vec(stream, n);
  if (!body) co_return body.error();
  json value = json::parse(body->begin(), body->end(), nullptr, false);
  if (value.is_discarded()) co_return make_error("control message isn't JSON");
  co_return std::optional<json>(std::move(value));
}

}  // namespace

wt::Task<void> viewer_read_control(wt::RecvStream stream, std::shared_ptr<Inbox> inbox) {
  for (;;) {
    auto frame = co_await read_control_frame(stream);
    if (!frame || !*frame) break;
    std::lock_guard lock(inbox->mu);
    if (inbox->session_gone) break;
    inbox->control.push_back(std::move(**frame));
    inbox->wake.notify();
  }
  {
    std::lock_guard lock(inbox->mu);
    inbox->control_closed = true;
  }
  inbox->wake.notify();
}

wt::Task<void> viewer_read_datagrams(wt::Session session, std::shared_ptr<Inbox> inbox) {
  for (;;) {
    for (;;) {
      {
        std::lock_guard lock(inbox->mu);
        if (inbox->session_gone) co_return;
        if (inbox->datagrams.size() < kDatagramBacklog) break;
      }
      co_await inbox->space.wait();
    }
    auto d = co_await session.recv_datagram();
    std::lock_guard lock(inbox->mu);
    if (!d) {
      inbox->datagram_error = d.message();
      inbox->wake.notify();
      co_return;
    }
    inbox->datagrams.push_back(std::move(*d));
    inbox->wake.notify();
  }
}

}  // namespace quelt::viewer::net
