// The session's streams and datagrams on either link.
#include "viewer/net.h"

#include <boost/asio/this_coro.hpp>

namespace quelt::viewer::net {

wt::Task<Result<void>> LinkSend::write(ByteView bytes) {
  if (rtc_) co_return co_await rtc_->write(bytes);
  co_return co_await wt_.write(bytes);
}

wt::Task<Result<void>> LinkSend::finish() {
  if (rtc_) co_return co_await rtc_->finish();
  co_return co_await wt_.finish();
}

wt::Task<Result<wt::Chunk>> LinkRecv::read_some(size_t max) {
  if (!rtc_) co_return co_await wt_.read_some(max);
  wt::Chunk chunk;
  chunk.bytes.resize(std::min<size_t>(max, kChannelPiece * 4));
  auto n = co_await rtc_->read(chunk.bytes);
  if (!n.ok()) co_return n.error();
  chunk.bytes.resize(*n);
  chunk.fin = *n == 0;
  co_return chunk;
}

wt::Task<Result<Bytes>> LinkRecv::read_exact(size_t n) {
  if (!rtc_) co_return co_await wt_.read_exact(n);
  Bytes out(n);
  if (auto r = co_await rtc_->read_exact(out); !r.ok()) co_return r.error();
  co_return out;
}

wt::Task<Result<LinkBidi>> ViewerLink::open_bidi() {
  if (rtc) {
    auto opening = rtc->open_stream("bi");
    auto s = co_await std::move(opening);
    if (!s.ok()) co_return s.error();
    auto shared = std::make_shared<ChannelStream>(std::move(*s));
    co_return LinkBidi{LinkSend(shared), LinkRecv(shared)};
  }
  auto s = co_await session.open_bidi();
  if (!s) co_return s.error();
  co_return LinkBidi{LinkSend(std::move(s->send)), LinkRecv(std::move(s->recv))};
}

wt::Task<Result<LinkSend>> ViewerLink::open_uni() {
  if (rtc) {
    auto opening = rtc->open_stream("uni");
    auto s = co_await std::move(opening);
    if (!s.ok()) co_return s.error();
    co_return LinkSend(std::make_shared<ChannelStream>(std::move(*s)));
  }
  auto s = co_await session.open_uni();
  if (!s) co_return s.error();
  co_return LinkSend(std::move(*s));
}

wt::Task<Result<LinkRecv>> ViewerLink::accept_uni() {
  if (rtc) {
    // The stack holds at most its channel limit at once, so the host can't
    // open more than that.
    auto c = co_await rtc->incoming_channels.next();
    if (!c) co_return make_error("the connection ended");
    auto reader = co_await rtc_channel_reader(std::move(*c), *rtc->tasks);
    co_return LinkRecv(std::make_shared<ChannelStream>(std::move(reader)));
  }
  auto s = co_await session.accept_uni();
  if (!s) co_return s.error();
  co_return LinkRecv(std::move(*s));
}

Result<void> ViewerLink::send_datagram(ByteView bytes) {
  if (rtc) {
    rtc->send_datagram(bytes);
    return {};
  }
  return session.send_datagram(bytes);
}

wt::Task<Result<Bytes>> ViewerLink::recv_datagram() {
  if (!rtc) co_return co_await session.recv_datagram();
  auto item = co_await rtc->datagrams_in->queue.next();
  if (!item || item->end) co_return make_error("the connection ended");
  rtc->datagrams_in->took(*item);
  co_return std::move(item->bytes);
}

void ViewerLink::close(std::string_view reason) {
  if (rtc) {
    rtc->close();
    return;
  }
  session.close(0, reason);
}

bool ViewerLink::is_closed() const {
  if (rtc) {
    const auto s = rtc->state.get();
    return s == rtc::PeerState::kClosed || s == rtc::PeerState::kFailed;
  }
  return session.is_closed();
}

wt::Task<void> viewer_watch_rtc_state(std::shared_ptr<RendezvousLink> link) {
  auto state = link->state.clone(co_await boost::asio::this_coro::executor);
  std::weak_ptr<RendezvousLink> weak = link;
  link.reset();
  for (auto s = state.get_seen();;) {
    if (s == rtc::PeerState::kDisconnected || s == rtc::PeerState::kFailed || s == rtc::PeerState::kClosed) break;
    auto next = co_await state.changed();
    if (!next.ok()) co_return;
    s = *next;
  }
  if (auto l = weak.lock()) l->close();
}

}  // namespace quelt::viewer::net
