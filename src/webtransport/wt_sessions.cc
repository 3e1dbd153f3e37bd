// WebTransport sessions on one connection: capsules on the CONNECT stream,
// streams joining their session, the end of a session, received datagrams,
// and the operations behind Session.
#include <boost/asio/post.hpp>

#include "webtransport/conn.h"
#include "webtransport/conn_util.h"
#include "webtransport/counters.h"

namespace quelt::wt {

std::shared_ptr<SessionState> WtSessions::open(int64_t id, std::string peer) {
  auto ss = std::make_shared<SessionState>(id, conn_.strand(), kDatagramInboxCapacity);
  ss->peer = std::move(peer);
  sessions_[id] = ss;
  if (auto it = pending_.find(id); it != pending_.end()) {
    for (auto& s : it->second) {
      pending_count_--;
      attach(s, is_bidi(s->id));
    }
    pending_.erase(id);
  }
  return ss;
}

void WtSessions::take_stream(const std::shared_ptr<StreamState>& s, size_t start, size_t used, bool bidi) {
  auto sid = take_varint(*s, used);
  if (!sid) {
    s->rpos = start;
    return;
  }
  conn_.credit(s->id, used);
  s->session_id = static_cast<int64_t>(*sid);
  s->kind = StreamKind::wt_data;
  compact(*s);
  attach(s, bidi);
}

void WtSessions::connect_stream_ended(int64_t id, bool clean) {
  if (auto it = sessions_.find(id); it != sessions_.end()) {
    SessionClose info;
    info.clean = clean;
    end_session(it->second, info, false);
  }
}

void WtSessions::drop_pending(int64_t id) {
  for (auto& s : pending_[id]) {
    pending_count_--;
    conn_.abort_stream(s->id, kWtSessionGone);
  }
  pending_.erase(id);
}

void WtSessions::end_all() {
  auto sessions = sessions_;
  for (auto& [id, ss] : sessions) {
    SessionClose info;
    info.clean = false;
    info.reason = "connection closed";
    end_session(ss, info, false);
  }
  for (auto& [id, list] : pending_)
    for (auto& s : list) s->gone = true;
  pending_.clear();
}

void WtSessions::process_session(const std::shared_ptr<StreamState>& s) {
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
      conn_.credit(s->id, n);
      continue;
    }
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->type == kFrameData) {
      s->rpos += h->header_size;
      conn_.credit(s->id, h->header_size);
      s->data_left = h->length;
      continue;
    }
    if (h->length > H3Streams::kMaxControlFrame) {
      conn_.fail(kH3ExcessiveLoad, "frame too large");
      return;
    }
    if (span.size() < h->header_size + h->length) break;
    if (h->type == kFrameSettings || h->type == kFrameGoaway || h->type == kFrameMaxPushId ||
        h->type == kFrameCancelPush || h->type == kFramePushPromise) {
      conn_.fail(kH3FrameUnexpected, "control frame on a session stream");
      return;
    }
    s->rpos += h->header_size + h->length;
    conn_.credit(s->id, h->header_size + h->length);  // trailers and unknown frames
  }
  compact(*s);
  if (s->capsules.size() > 64 * 1024) {
    conn_.fail(kH3ExcessiveLoad, "capsule too large");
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
        conn_.abort_stream(s->id, kH3MessageError);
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
      conn_.want_send(s);
    }
  }
  s->capsules.erase(s->capsules.begin(), s->capsules.begin() + static_cast<std::ptrdiff_t>(pos));
  if (s->fin && ss && !ss->closed) {
    SessionClose c;
    end_session(ss, c, false);
    s->fin_wanted = true;
    conn_.want_send(s);
  }
}

void WtSessions::attach(const std::shared_ptr<StreamState>& s, bool bidi) {
  auto it = sessions_.find(s->session_id);
  if (it == sessions_.end()) {
    // The stream may overtake its session's CONNECT (or the server's answer);
    // keep a few until then.
    auto req = conn_.stream(s->session_id);
    const Role role = conn_.params().role;
    const bool may_come = (req && (req->kind == StreamKind::request || req->kind == StreamKind::response)) ||
                          (!req && role == Role::server && is_bidi(s->session_id) && !is_local(s->session_id, role));
    if (!may_come || pending_count_ >= kMaxPendingStreams) {
      conn_.abort_stream(s->id, kWtBufferedStreamRejected);
      return;
    }
    pending_[s->session_id].push_back(s);
    pending_count_++;
    return;
  }
  auto& ss = it->second;
  s->session = ss;
  ss->streams.push_back(s);
  std::erase_if(ss->streams, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
  (bidi ? ss->bidi_in : ss->uni_in).push_back(s);
  ss->signal.notify();
}

void WtSessions::end_session(const std::shared_ptr<SessionState>& ss, SessionClose info, bool send_capsule) {
  if (ss->closed) return;
  ss->closed = true;
  ss->closed_flag = true;
  ss->close_info = std::move(info);
  if (send_capsule && !conn_.is_closed()) {
    if (auto s = conn_.stream(ss->id)) {
      std::vector<uint8_t> frame;
      frame_append(frame, kFrameData, close_capsule(ss->close_info.code, ss->close_info.reason));
      conn_.queue_bytes(s, std::move(frame));
      s->fin_wanted = true;
      conn_.want_send(s);
    }
  }
  const Role role = conn_.params().role;
  for (auto& w : ss->streams) {
    if (auto s = w.lock()) {
      if (!conn_.is_closed() && !s->closed) {
        if (!s->fin_sent && !s->write_stopped && (is_bidi(s->id) || is_local(s->id, role)))
          ngtcp2_conn_shutdown_stream_write(conn_.quic(), s->id, kWtSessionGone);
        if (!s->fin && !s->read_stopped && (is_bidi(s->id) || !is_local(s->id, role)))
          ngtcp2_conn_shutdown_stream_read(conn_.quic(), s->id, kWtSessionGone);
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
  if (role == Role::client && !conn_.is_closed()) conn_.close_after_flush();
}

int WtSessions::on_datagram(const uint8_t* data, size_t len) {
  auto q = varint_read(std::span<const uint8_t>(data, len));
  if (!q) {
    conn_.fail(kH3DatagramError, "datagram without a prefix");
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

Task<Result<BidiStream>> WtSessions::accept_bidi(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (!ss->bidi_in.empty()) {
      auto s = ss->bidi_in.front();
      ss->bidi_in.pop_front();
      co_return BidiStream{SendStream(conn_.shared_from_this(), s), RecvStream(conn_.shared_from_this(), s)};
    }
    if (ss->closed || conn_.is_closed()) co_return make_error("session closed");
    co_await ss->signal.wait();
  }
}

Task<Result<RecvStream>> WtSessions::accept_uni(std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (!ss->uni_in.empty()) {
      auto s = ss->uni_in.front();
      ss->uni_in.pop_front();
      co_return RecvStream(conn_.shared_from_this(), s);
    }
    if (ss->closed || conn_.is_closed()) co_return make_error("session closed");
    co_await ss->signal.wait();
  }
}

Task<Result<std::shared_ptr<StreamState>>> WtSessions::open_local(bool bidi, std::shared_ptr<SessionState> ss) {
  for (;;) {
    if (ss->closed || conn_.is_closed()) co_return make_error("session closed");
    int64_t id;
    const int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_.quic(), &id, nullptr)
                        : ngtcp2_conn_open_uni_stream(conn_.quic(), &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) {
      // The peer's stream limit: wait for it to grant more.
      co_await conn_.signal().wait();
      continue;
    }
    if (rv != 0) co_return make_error(std::string("can't open a stream: ") + ngtcp2_strerror(rv));
    auto s = conn_.new_stream(id, StreamKind::wt_data);
    s->session_id = ss->id;
    s->session = ss;
    ss->streams.push_back(s);
    std::erase_if(ss->streams, [](const std::weak_ptr<StreamState>& w) { return w.expired(); });
    std::vector<uint8_t> head;
    varint_append(head, bidi ? kWtBidiSignal : kStreamWtUni);
    varint_append(head, static_cast<uint64_t>(ss->id));
    conn_.queue_bytes(s, std::move(head));
    conn_.flush();
    co_return s;
  }
}

Task<Result<SendStream>> WtSessions::open_uni(std::shared_ptr<SessionState> ss) {
  auto s = co_await open_local(false, std::move(ss));
  if (!s) co_return s.error();
  co_return SendStream(conn_.shared_from_this(), *s);
}

Task<Result<BidiStream>> WtSessions::open_bidi(std::shared_ptr<SessionState> ss) {
  auto s = co_await open_local(true, std::move(ss));
  if (!s) co_return s.error();
  co_return BidiStream{SendStream(conn_.shared_from_this(), *s), RecvStream(conn_.shared_from_this(), *s)};
}

void WtSessions::close_session(std::shared_ptr<SessionState> ss, uint32_t code, std::string reason) {
  if (ss->closed || conn_.is_closed()) return;
  if (reason.size() > kMaxCloseReason) reason.resize(kMaxCloseReason);
  SessionClose info;
  info.code = code;
  info.reason = std::move(reason);
  end_session(ss, std::move(info), true);
  conn_.flush();
}

Task<SessionClose> WtSessions::session_closed(std::shared_ptr<SessionState> ss) {
  while (!ss->closed) co_await ss->signal.wait();
  co_return ss->close_info;
}

Session WtSessions::make_session(const std::shared_ptr<SessionState>& ss) {
  auto owner = ss->owner.lock();
  if (!owner) {
    // Weak captures only: the state keeps a weak reference to this owner, and
    // the deleter lives as long as that reference.
    owner = std::shared_ptr<void>(nullptr, [w = conn_.weak_from_this(), wss = std::weak_ptr<SessionState>(ss)](void*) {
      auto c = w.lock();
      auto s = wss.lock();
      // A runtime that is shutting down runs nothing more; it drops the connection anyway.
      if (!c || !s || static_cast<asio::io_context&>(c->strand().context()).stopped()) return;
      asio::post(c->strand(), [c, s] { c->sessions().close_session(s, 0, ""); });
    });
    ss->owner = owner;
  }
  return Session(conn_.shared_from_this(), ss, owner);
}

}  // namespace quelt::wt
