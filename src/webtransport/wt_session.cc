// WebTransport sessions on one connection: capsules on the CONNECT stream,
// streams joining their session, the end of a session, datagrams, and the
// operations behind Session.
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <mutex>

#include "webtransport/conn.h"
#include "webtransport/conn_util.h"
#include "webtransport/counters.h"

namespace quelt::wt {

void Conn::process_session(const std::shared_ptr<StreamState>& s) {
  auto it = sessions_.find(s->id);
  std::shared_ptr<SessionState> ss = it == sessions_.end() ? nullptr : it->second;
  for (;;) {
    if (s->data_left > 0) {
      const size_t n = std::min<size_t>(s->data_left, s->readable());
      if (n == 0) break;
      s->capsules.insert(s->capsules.end(), s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos),
                         s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos + n));
      s->rpos += n;
      s->data_left -= n;
      credit(s->id, n);
      continue;
    }
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->type == kFrameData) {
      s->rpos += h->header_size;
      credit(s->id, h->header_size);
      s->data_left = h->length;
      continue;
    }
    if (h->length > kMaxControlFrame) {
      fail(kH3ExcessiveLoad, "frame too large");
      return;
    }
    if (span.size() < h->header_size + h->length) break;
    if (h->type == kFrameSettings || h->type == kFrameGoaway || h->type == kFrameMaxPushId ||
        h->type == kFrameCancelPush || h->type == kFramePushPromise) {
      fail(kH3FrameUnexpected, "control frame on a session stream");
      return;
    }
    s->rpos += h->header_size + h->length;
    credit(s->id, h->header_size + h->length);  // trailers and unknown frames
  }
  compact(*s);
  if (s->capsules.size() > 64 * 1024) {
    fail(kH3ExcessiveLoad, "capsule too large");
    return;
  }
  // Capsules.
  size_t pos = 0;
  for (;;) {
    auto cspan = std::span<const uint8_t>(s->capsules).subspan(pos);
    auto h = tlv_header_read(cspan);
    if (!h || cspan.size() < h->header_size + h->length) break;
    auto payload = cspan.subspan(h->header_size, h->length);
    pos += h->header_size + h->length;
    if (h->type == kCapsuleCloseSession && ss && !ss->closed) {
      auto info = close_capsule_parse(payload);
      if (!info) {
        abort_stream(s->id, kH3MessageError);
        SessionClose bad;
        bad.clean = false;
        end_session(ss, bad, false);
        return;
      }
      SessionClose c;
      c.code = info->code;
      c.reason = std::move(info->reason);
      end_session(ss, c, false);
      // Our side of the CONNECT stream ends too.
      s->fin_wanted = true;
      want_send(s);
    }
  }
  s->capsules.erase(s->capsules.begin(), s->capsules.begin() + static_cast<std::ptrdiff_t>(pos));
  if (s->fin && ss && !ss->closed) {
    SessionClose c;
    end_session(ss, c, false);
    s->fin_wanted = true;
    want_send(s);
  }
}

void Conn::attach_wt_stream(const std::shared_ptr<StreamState>& s, bool bidi) {
  auto it = sessions_.find(s->session_id);
  if (it == sessions_.end()) {
    // The stream may overtake its session's CONNECT (or the server's answer);
    // keep a few until then.
    auto req = stream(s->session_id);
    const bool may_come =
        (req && (req->kind == StreamKind::request || req->kind == StreamKind::response)) ||
        (!req && params_.role == Role::server && is_bidi(s->session_id) && !is_local(s->session_id, params_.role));
    if (!may_come || orphan_count_ >= kMaxPendingStreams) {
      abort_stream(s->id, kWtBufferedStreamRejected);
      return;
    }
    orphans_[s->session_id].push_back(s);
    orphan_count_++;
    return;
  }
  auto& ss = it->second;
  s->session = ss;
  ss->streams.push_back(s);
  std::erase_if(ss->streams, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
  (bidi ? ss->bidi_in : ss->uni_in).push_back(s);
  ss->signal.notify();
}

void Conn::end_session(const std::shared_ptr<SessionState>& ss, SessionClose info, bool send_capsule) {
  if (ss->closed) return;
  ss->closed = true;
  ss->closed_flag = true;
  ss->close_info = std::move(info);
  if (send_capsule && !closed_) {
    if (auto s = stream(ss->id)) {
      std::vector<uint8_t> frame;
      frame_append(frame, kFrameData, close_capsule(ss->close_info.code, ss->close_info.reason));
      queue_bytes(s, std::move(frame));
      s->fin_wanted = true;
      want_send(s);
    }
  }
  for (auto& w : ss->streams) {
    if (auto s = w.lock()) {
      if (!closed_ && !s->closed) {
        if (!s->fin_sent && !s->write_stopped && (is_bidi(s->id) || is_local(s->id, params_.role)))
          ngtcp2_conn_shutdown_stream_write(conn_, s->id, kWtSessionGone);
        if (!s->fin && !s->read_stopped && (is_bidi(s->id) || !is_local(s->id, params_.role)))
          ngtcp2_conn_shutdown_stream_read(conn_, s->id, kWtSessionGone);
      }
      s->gone = true;
      s->signal.notify();
    }
  }
  for (auto& s : ss->bidi_in) s->gone = true;
  for (auto& s : ss->uni_in) s->gone = true;
  ss->bidi_in.clear();
  ss->uni_in.clear();
  // Datagrams not yet taken go with the session.
  ss->datagrams.reset();
  ss->datagrams.close();
  ss->signal.notify();
  sessions_.erase(ss->id);
  // A client connection carries one session: it ends with it.
  if (params_.role == Role::client && !closed_) close_after_flush_ = true;
}

int Conn::on_datagram(const uint8_t* data, size_t len) {
  auto q = varint_read(std::span<const uint8_t>(data, len));
  if (!q) {
    fail(kH3DatagramError, "datagram without a prefix");
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  auto it = sessions_.find(static_cast<int64_t>(q->value * 4));
  if (it == sessions_.end()) return 0;  // a session that ended or never was
  auto& ss = it->second;
  // A full inbox drops the datagram, as the network may.
  if (!ss->datagrams.try_send(boost::system::error_code{}, std::vector<uint8_t>(data + q->size, data + len)))
    drop_counters().datagrams_inbox_full.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void Conn::recycle_datagrams() {
  for (auto& b : dgram_sent_)
    if (dgram_spare_.size() < kDatagramQueueCapacity) dgram_spare_.push_back(std::move(b));
  dgram_sent_.clear();
}

Task<Result<BidiStream>> Conn::accept_bidi(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (!ss->bidi_in.empty()) {
      auto s = ss->bidi_in.front();
      ss->bidi_in.pop_front();
      co_return BidiStream{SendStream(shared_from_this(), s), RecvStream(shared_from_this(), s)};
    }
    if (ss->closed || closed_) co_return make_error("session closed");
    co_await ss->signal.wait();
  }
}

Task<Result<RecvStream>> Conn::accept_uni(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (!ss->uni_in.empty()) {
      auto s = ss->uni_in.front();
      ss->uni_in.pop_front();
      co_return RecvStream(shared_from_this(), s);
    }
    if (ss->closed || closed_) co_return make_error("session closed");
    co_await ss->signal.wait();
  }
}

Result<std::shared_ptr<StreamState>> Conn::open_local(bool bidi, const std::shared_ptr<SessionState>& ss) {
  int64_t id;
  const int rv =
      bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return make_error("blocked");
  if (rv != 0) return make_error(std::string("can't open a stream: ") + ngtcp2_strerror(rv));
  auto s = new_stream(id, StreamKind::wt_data);
  s->session_id = ss->id;
  s->session = ss;
  ss->streams.push_back(s);
  std::erase_if(ss->streams, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
  std::vector<uint8_t> head;
  varint_append(head, bidi ? kWtBidiSignal : kStreamWtUni);
  varint_append(head, static_cast<uint64_t>(ss->id));
  queue_bytes(s, std::move(head));
  return s;
}

Task<Result<SendStream>> Conn::open_uni(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (ss->closed || closed_) co_return make_error("session closed");
    auto s = open_local(false, ss);
    if (s) {
      flush();
      co_return SendStream(shared_from_this(), *s);
    }
    if (s.message() != "blocked") co_return s.error();
    co_await conn_signal_.wait();
  }
}

Task<Result<BidiStream>> Conn::open_bidi(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (ss->closed || closed_) co_return make_error("session closed");
    auto s = open_local(true, ss);
    if (s) {
      flush();
      co_return BidiStream{SendStream(shared_from_this(), *s), RecvStream(shared_from_this(), *s)};
    }
    if (s.message() != "blocked") co_return s.error();
    co_await conn_signal_.wait();
  }
}

void Conn::post_datagram(const std::shared_ptr<SessionState>& ss, std::span<const uint8_t> payload) {
  std::vector<uint8_t> d;
  {
    // A buffer of a datagram already sent, so that bursts allocate nothing.
    std::lock_guard lock(dgram_mu_);
    if (!dgram_spare_.empty()) {
      d = std::move(dgram_spare_.back());
      dgram_spare_.pop_back();
    }
  }
  d.clear();
  d.reserve(8 + payload.size());  // a new buffer: one allocation, not two
  varint_append(d, static_cast<uint64_t>(ss->id / 4));
  d.insert(d.end(), payload.begin(), payload.end());
  bool post = false;
  {
    std::lock_guard lock(dgram_mu_);
    dgram_posted_.emplace_back(ss, std::move(d));
    post = !dgram_drain_pending_;
    dgram_drain_pending_ = true;
  }
  // One hop to the strand for a burst, not one per datagram. The first
  // datagram of a caller's step goes out at once: a caller on one of the
  // runtime's threads with the strand free sends it itself, without the hop
  // (from inside the strand, or from another thread, it is posted). The
  // rest of that step waits for the step to end, on the same thread, and
  // goes out together in as few system calls as segmentation allows.
  if (!post) return;
  auto self = shared_from_this();
  if (!strand_.running_in_this_thread() && !dgram_step_open_.exchange(true)) {
    asio::dispatch(strand_, [self] { self->take_datagrams(); });
    asio::defer(strand_, [self] { self->dgram_step_open_ = false; });
    return;
  }
  asio::defer(strand_, [self] { self->take_datagrams(); });
}

void Conn::take_datagrams() {
  {
    std::lock_guard lock(dgram_mu_);
    dgram_taken_.swap(dgram_posted_);
    dgram_drain_pending_ = false;
  }
  for (auto& [ss, bytes] : dgram_taken_) {
    if (ss->closed || closed_)
      ss->dgram_queued.fetch_sub(1);
    else
      dgram_out_.emplace_back(std::move(ss), std::move(bytes));
  }
  dgram_taken_.clear();
  flush();
}

void Conn::close_session(std::shared_ptr<SessionState> ss, uint32_t code, std::string reason) {
  if (ss->closed || closed_) return;
  if (reason.size() > kMaxCloseReason) reason.resize(kMaxCloseReason);
  SessionClose info;
  info.code = code;
  info.reason = std::move(reason);
  end_session(ss, std::move(info), true);
  flush();
}

Task<SessionClose> Conn::session_closed(std::shared_ptr<SessionState> ss) {
  while (!ss->closed) co_await ss->signal.wait();
  co_return ss->close_info;
}

Session Conn::make_session(const std::shared_ptr<SessionState>& ss) {
  auto owner = ss->owner.lock();
  if (!owner) {
    // Weak captures only: the state keeps a weak reference to this owner, and
    // the deleter lives as long as that reference.
    owner = std::shared_ptr<void>(nullptr, [w = weak_from_this(), wss = std::weak_ptr<SessionState>(ss)](void*) {
      auto c = w.lock();
      auto s = wss.lock();
      // A runtime that is shutting down runs nothing more; it drops the connection anyway.
      if (!c || !s || static_cast<asio::io_context&>(c->strand().context()).stopped()) return;
      asio::post(c->strand(), [c, s] { c->close_session(s, 0, ""); });
    });
    ss->owner = owner;
  }
  return Session(shared_from_this(), ss, owner);
}

}  // namespace quelt::wt
