// Control framing and the producers that feed a session's inbox.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/record.h"
#include "messages/control_frame.h"
#include "viewer/net.h"

namespace quelt::viewer::net {

namespace asio = boost::asio;

wt::Task<void> Signal::wait() {
  boost::system::error_code ec;
  co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

wt::Task<Result<void>> viewer_stream_write(LinkSend& stream, ByteView bytes) { co_return co_await stream.write(bytes); }

wt::Task<Result<void>> viewer_send_control_text(LinkSend& stream, std::string_view text) {
  std::string frame;
  frame.reserve(128);
  if (auto framed = messages::control_frame_encode(text, frame); !framed) co_return framed.error();
  co_return co_await stream.write(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
}

wt::Task<Result<void>> viewer_send_control(LinkSend& stream, const messages::ClientMsg& msg) {
  const std::string text = json::to_json(msg);
  co_return co_await viewer_send_control_text(stream, text);
}

wt::Task<Result<Bytes>> read_exact_vec(LinkRecv& stream, size_t n) {
  if (n == 0) co_return Bytes{};
  co_return co_await stream.read_exact(n);
}

wt::Task<Result<Bytes>> read_stream_to_end(LinkRecv& stream, size_t limit) {
  Bytes out;
  for (;;) {
    auto chunk = co_await stream.read_some(65'536);
    if (!chunk) co_return chunk.error();
    out.insert(out.end(), chunk->bytes.begin(), chunk->bytes.end());
    if (out.size() > limit) co_return make_error("too big");
    if (chunk->fin) co_return out;
  }
}

wt::Task<void> viewer_read_control(LinkRecv stream, std::shared_ptr<Inbox> inbox) {
  // Ends quietly at the stream's end, a frame too long, a read error or a
  // message that isn't JSON; the loop then reports "control stream ended".
  messages::ControlFrameDecoder frames;
  for (bool done = false; !done;) {
    auto chunk = co_await stream.read_some(65'536);
    if (!chunk) break;
    frames.feed(std::string_view(reinterpret_cast<const char*>(chunk->bytes.data()), chunk->bytes.size()));
    done = chunk->fin;
    for (;;) {
      auto next = frames.next();
      if (!next) {
        done = true;
        break;
      }
      if (!*next) break;
      HostMessage msg{std::move(**next)};
      // A frame that isn't JSON at all ends the stream.
      if (!nlohmann::ordered_json::accept(msg.text)) {
        done = true;
        break;
      }
      std::lock_guard lock(inbox->mu);
      if (inbox->session_gone) {
        done = true;
        break;
      }
      inbox->control.push_back(std::move(msg));
      inbox->wake.notify();
    }
  }
  {
    std::lock_guard lock(inbox->mu);
    inbox->control_closed = true;
  }
  inbox->wake.notify();
}

wt::Task<void> viewer_read_datagrams(ViewerLink link, std::shared_ptr<Inbox> inbox) {
  for (;;) {
    for (;;) {
      {
        std::lock_guard lock(inbox->mu);
        if (inbox->session_gone) co_return;
        if (inbox->datagrams.size() < kDatagramBacklog) break;
      }
      co_await inbox->space.wait();
    }
    auto d = co_await link.recv_datagram();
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
