// Streams of one connection: bookkeeping, the QUIC stream events, the
// dispatch of received bytes by stream kind, and the reads and writes behind
// RecvStream and SendStream.
#include <algorithm>

#include "webtransport/conn.h"
#include "webtransport/conn_util.h"

namespace quelt::wt {

std::shared_ptr<StreamState> Conn::stream(int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

std::shared_ptr<StreamState> Conn::new_stream(int64_t id, StreamKind kind) {
  auto s = std::make_shared<StreamState>(id, kind, strand_);
  streams_[id] = s;
  return s;
}

void Conn::want_send(const std::shared_ptr<StreamState>& s) {
  if (s->in_send_list) return;
  s->in_send_list = true;
  send_list_.push_back(s);
}

void Conn::queue_bytes(const std::shared_ptr<StreamState>& s, std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  s->written += bytes.size();
  s->chunks.push_back(std::move(bytes));
  want_send(s);
}

void Conn::credit(int64_t id, size_t n) {
  if (n == 0 || closed_) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
}

void Conn::abort_stream(int64_t id, uint64_t h3_code) {
  if (closed_) return;
  ngtcp2_conn_shutdown_stream(conn_, id, h3_code);
  if (auto s = stream(id)) {
    s->write_stopped = true;
    s->read_stopped = true;
    s->gone = true;
    s->signal.notify();
  }
}

void Conn::on_acked(int64_t id, uint64_t offset, uint64_t len) {
  auto s = stream(id);
  if (!s) return;
  s->acked = std::max(s->acked, offset + len);
  while (!s->chunks.empty() && s->front_offset + s->chunks.front().size() <= s->acked) {
    s->front_offset += s->chunks.front().size();
    s->chunks.pop_front();
  }
  // Only a writer waiting for room cares about acknowledgements.
  if (s->written - s->acked < kStreamSendWindow) s->signal.notify();
}

void Conn::on_stream_close(uint32_t flags, int64_t id, uint64_t code) {
  // ngtcp2 gives the peer no new stream by itself: each two-way stream of
  // the peer's that closes makes room for one more, so a session of any
  // length never runs out while no more than the initial number are open at
  // once. (One reset before it ever opened never comes here: ngtcp2 counts
  // that one back itself.)
  if (is_bidi(id) && !is_local(id, params_.role) && !closed_) ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  auto s = stream(id);
  if (!s) return;
  s->closed = true;
  if (!s->fin && !s->reset && (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) s->reset = code;
  // Closed before our FIN went out: the peer stopped it (or we reset it).
  if (!s->fin_sent) s->write_stopped = true;
  s->signal.notify();
  streams_.erase(id);
  switch (s->kind) {
    case StreamKind::control: fail(kH3ClosedCriticalStream, "control stream closed"); break;
    case StreamKind::session: sessions_.connect_stream_ended(id, s->fin); break;
    case StreamKind::response: h3_.response_ended(); break;
    default: break;
  }
}

void Conn::peer_uni_ended(int64_t id) {
  if (is_bidi(id) || is_local(id, params_.role) || closed_) return;
  if (streams_.erase(id) == 0) return;  // counted back already
  ngtcp2_conn_extend_max_streams_uni(conn_, 1);
}

void Conn::on_stream_reset(int64_t id, uint64_t code) {
  auto s = stream(id);
  if (!s) return;
  s->reset = code;
  s->signal.notify();
  peer_uni_ended(id);
  if (s->kind == StreamKind::control) fail(kH3ClosedCriticalStream, "control stream reset");
  if (s->kind == StreamKind::session) sessions_.connect_stream_ended(id, false);
}

void Conn::on_extend_stream_data(int64_t id) {
  if (auto s = stream(id)) {
    s->blocked = false;
    want_send(s);
  }
}

void Conn::on_extend_streams() { conn_signal_.notify(); }

int Conn::on_stream_data(uint32_t flags, int64_t id, const uint8_t* data, size_t len) {
  const int rv = stream_data_in(flags, id, data, len);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) peer_uni_ended(id);
  return rv;
}

int Conn::stream_data_in(uint32_t flags, int64_t id, const uint8_t* data, size_t len) {
  auto s = stream(id);
  if (!s) {
    if (is_local(id, params_.role)) {
      credit(id, len);
      return 0;
    }
    s = new_stream(id, is_bidi(id) ? StreamKind::bidi_pending : StreamKind::uni_pending);
  }
  if (s->read_stopped || s->gone) {
    credit(id, len);
    return 0;
  }
  if (s->sink && s->readable() == 0) {
    // Straight into the waiting reader's buffer: one copy of the bytes
    // fewer, and the credit goes back with this batch's acknowledgement
    // rather than when the reader next wakes.
    const size_t take = std::min(len, s->sink_size - s->sink->size());
    s->sink->insert(s->sink->end(), data, data + take);
    credit(id, take);
    data += take;
    len -= take;
    if (s->sink->size() == s->sink_size) s->signal.notify();
  }
  s->rbuf.insert(s->rbuf.end(), data, data + len);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin = true;
  // H3 framing bytes are credited as they are parsed; application bytes as
  // the application reads them.
  bool again = true;
  while (again && !pending_error_) {
    again = false;
    switch (s->kind) {
      case StreamKind::uni_pending: again = h3_.process_uni_pending(s); break;
      case StreamKind::bidi_pending: again = h3_.process_bidi_pending(s); break;
      case StreamKind::control: h3_.process_control(s); break;
      case StreamKind::request: h3_.process_request(s); break;
      case StreamKind::response: h3_.process_response(s); break;
      case StreamKind::session: sessions_.process_session(s); break;
      case StreamKind::wt_data:
        if (s->readable() > 0 || s->fin) s->signal.notify();
        break;
      case StreamKind::discard:
      case StreamKind::local_only:
        credit(id, s->readable());
        s->rbuf.clear();
        s->rpos = 0;
        break;
    }
  }
  return pending_error_ ? NGTCP2_ERR_CALLBACK_FAILURE : 0;
}

namespace {

// Room a receive buffer keeps after it was handed out whole.
constexpr size_t kRecvReserve = 256 << 10;

// A reader's buffer lent to its stream for one wait (StreamState::sink).
class SinkLoan {
 public:
  SinkLoan(StreamState& s, std::vector<uint8_t>& out, size_t size) : s_(s) {
    s_.sink = &out;
    s_.sink_size = size;
  }
  ~SinkLoan() {
    s_.sink = nullptr;
    s_.sink_size = 0;
  }
  SinkLoan(const SinkLoan&) = delete;
  SinkLoan& operator=(const SinkLoan&) = delete;

 private:
  StreamState& s_;
};

std::string stream_error(const StreamState& s) {
  if (s.reset) {
    if (auto code = wt_error_from_h3(*s.reset)) return "stream reset by the peer (code " + std::to_string(*code) + ")";
    if (*s.reset == kWtSessionGone) return "session closed";
    return "stream reset by the peer";
  }
  return "session closed";
}
}  // namespace

Task<Result<Chunk>> Conn::read_some(std::shared_ptr<StreamState> s, size_t max) {
  for (;;) {
    if (s->readable() > 0 && max > 0) {
      const size_t n = std::min(max, s->readable());
      Chunk c;
      if (s->rpos == 0 && n == s->rbuf.size()) {
        // All of it: the buffer itself is handed out, and the next one
        // starts at its size, so that filling it again does not regrow it.
        const size_t room = s->rbuf.capacity();
        c.bytes = std::move(s->rbuf);
        s->rbuf = {};
        s->rbuf.reserve(std::min(room, kRecvReserve));
      } else {
        c.bytes.assign(s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos),
                       s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos + n));
        s->rpos += n;
        compact(*s);
      }
      c.fin = s->fin && s->readable() == 0 && !s->reset;
      credit(s->id, n);
      flush();
      co_return c;
    }
    if (s->reset) co_return make_error(stream_error(*s));
    if (s->fin) co_return Chunk{{}, true};
    if (s->gone || closed_ || s->read_stopped) co_return make_error(stream_error(*s));
    if (max == 0) co_return Chunk{};
    co_await s->signal.wait();
  }
}

Task<Result<std::vector<uint8_t>>> Conn::read_exact(std::shared_ptr<StreamState> s, size_t n) {
  // Bytes are taken (and credited to the peer) as they come, so that a read
  // longer than the flow-control window still completes.
  std::vector<uint8_t> out;
  out.reserve(std::min<size_t>(n, 1 << 20));
  for (;;) {
    const size_t take = std::min(n - out.size(), s->readable());
    if (take > 0) {
      out.insert(out.end(), s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos),
                 s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rpos + take));
      s->rpos += take;
      compact(*s);
      credit(s->id, take);
      flush();
    }
    if (out.size() == n) co_return out;
    if (s->reset) co_return make_error(stream_error(*s));
    if (s->fin)
      co_return make_error("stream ended after " + std::to_string(out.size()) + " of " + std::to_string(n) + " bytes");
    if (s->gone || closed_ || s->read_stopped) co_return make_error(stream_error(*s));
    // rbuf is empty here: what comes next goes into `out` directly. The
    // loan ends with this wait, and with the coroutine if it is destroyed
    // while waiting (the runtime stopping), so no byte lands in a freed
    // buffer.
    const SinkLoan loan(*s, out, n);
    co_await s->signal.wait();
  }
}

void Conn::stop_reading(std::shared_ptr<StreamState> s, uint32_t code) {
  if (closed_ || s->closed || s->read_stopped) return;
  s->read_stopped = true;
  credit(s->id, s->readable());
  s->rbuf.clear();
  s->rpos = 0;
  ngtcp2_conn_shutdown_stream_read(conn_, s->id, wt_error_to_h3(code));
  s->signal.notify();
  flush();
}

Task<Result<void>> Conn::write(std::shared_ptr<StreamState> s, std::vector<uint8_t> bytes) {
  for (;;) {
    if (closed_ || s->gone) co_return make_error("session closed");
    if (s->write_stopped) co_return make_error("stream stopped by the peer");
    if (s->fin_wanted) co_return make_error("stream already finished");
    if (s->written - s->acked < kStreamSendWindow) break;
    co_await s->signal.wait();
  }
  queue_bytes(s, std::move(bytes));
  flush();
  co_return Result<void>{};
}

Task<Result<void>> Conn::finish(std::shared_ptr<StreamState> s) {
  if (closed_ || s->gone) co_return make_error("session closed");
  if (s->write_stopped) co_return make_error("stream stopped by the peer");
  if (!s->fin_wanted) {
    s->fin_wanted = true;
    want_send(s);
    flush();
  }
  co_return Result<void>{};
}

void Conn::reset_stream(std::shared_ptr<StreamState> s, uint32_t code) {
  if (closed_ || s->closed || s->write_stopped || s->fin_sent) return;
  s->write_stopped = true;
  ngtcp2_conn_shutdown_stream_write(conn_, s->id, wt_error_to_h3(code));
  s->signal.notify();
  flush();
}

// Test hooks for raw clients.

Result<std::shared_ptr<StreamState>> Conn::raw_open(bool bidi, std::vector<uint8_t> bytes, bool fin) {
  if (closed_) return make_error("connection closed");
  int64_t id;
  const int rv =
      bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
  if (rv != 0) return make_error(ngtcp2_strerror(rv));
  auto s = new_stream(id, StreamKind::wt_data);
  queue_bytes(s, std::move(bytes));
  if (fin) s->fin_wanted = true;
  want_send(s);
  flush();
  return s;
}

std::optional<uint64_t> Conn::peer_close_code() {
  if (!conn_) return std::nullopt;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
  if (ccerr.type != NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) return std::nullopt;
  return ccerr.error_code;
}

}  // namespace quelt::wt
