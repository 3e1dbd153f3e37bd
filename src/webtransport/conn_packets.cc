// Packets in and out of one connection: reading, the send loop (streams and
// datagrams into packets, GSO batches), the expiry timer, and closing.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <cstring>

#include "webtransport/conn.h"
#include "webtransport/conn_util.h"
#include "webtransport/counters.h"
#include "webtransport/udp_tx.h"

namespace quelt::wt {

void Conn::on_packet(const sockaddr* remote, socklen_t remote_len, const uint8_t* data, size_t len, bool flush_after) {
  if (closed_) return;
  ngtcp2_path path{
      {reinterpret_cast<sockaddr*>(&local_), local_len_}, {const_cast<sockaddr*>(remote), remote_len}, nullptr};
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, len, now_ts());
  if (close_if_failed()) return;
  if (rv != 0) {
    if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_CLOSING) {
      spdlog::debug("WebTransport: connection with {} ended: {}", peer_text(), ngtcp2_strerror(rv));
      teardown();
      return;
    }
    spdlog::debug("WebTransport: connection from {} failed: {}", peer_text(), ngtcp2_strerror(rv));
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    if (rv == NGTCP2_ERR_CRYPTO)
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    else
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    write_close(ccerr);
    return;
  }
  if (flush_after) flush();
}

void Conn::flush_after_receive(size_t packets) {
  const bool other = rx_other_;
  const size_t datagrams = rx_datagrams_;
  rx_other_ = false;
  rx_datagrams_ = 0;
  // The acknowledgement delay is an eighth of the round trip, a few
  // microseconds on loopback, so a flush here would send it in a packet of
  // its own, and the peer would wake to read it; the answer to a datagram
  // (an echo, an input's reply) usually follows at once and carries it.
  // Bursts (more than one packet, or a second datagram while one waits:
  // the peer's window is clocked by every other acknowledgement) and
  // anything but datagrams keep the prompt flush: they may free the window,
  // bring credit or want a reply. A lone acknowledgement from the peer
  // asks for nothing.
  const bool quiet = packets == 1 && !other && handshake_done_ && !closed_ && !close_after_flush_ &&
                     datagrams_.empty() && send_list_.empty();
  if (quiet && (datagrams == 0 || !ack_deferred_)) {
    if (datagrams > 0) ack_deferred_ = true;
    arm_timer();
    return;
  }
  flush();
}

void Conn::fail(uint64_t h3_code, std::string reason) {
  if (!pending_error_) pending_error_.emplace(h3_code, std::move(reason));
}

bool Conn::close_if_failed() {
  if (!pending_error_) return false;
  const auto [code, reason] = *pending_error_;
  pending_error_.reset();
  close_connection(code, reason);
  return true;
}

void Conn::close_connection(uint64_t h3_code, std::string_view reason) {
  if (closed_) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, h3_code, reinterpret_cast<const uint8_t*>(reason.data()),
                                                      reason.size());
  write_close(ccerr);
}

void Conn::write_close(const ngtcp2_connection_close_error& ccerr) {
  if (closed_) return;
  spdlog::debug("WebTransport: closing the connection with {} (code {:#x}, type {})", peer_text(), ccerr.error_code,
                static_cast<int>(ccerr.type));
  if (!ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) {
    uint8_t buf[kMaxUdpPayload];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &ccerr, now_ts());
    if (n > 0) send_packet(buf, static_cast<size_t>(n), ps.path.remote);
  }
  teardown();
}

void Conn::teardown() {
  if (closed_) return;
  closed_ = true;
  closed_flag_ = true;
  timer_.cancel();
  sessions_.end_all();
  for (auto& [id, s] : streams_) {
    s->gone = true;
    s->signal.notify();
  }
  datagrams_.drop_all();
  conn_signal_.notify();
  if (on_gone) {
    auto cb = std::move(on_gone);
    on_gone = nullptr;
    cb();
  }
}

void Conn::send_packet(const uint8_t* data, size_t len, const ngtcp2_addr& remote) {
  for (int tries = 0; tries < 2; ++tries) {
    const ssize_t n = ::sendto(fd_, data, len, MSG_DONTWAIT, remote.addr, remote.addrlen);
    if (n >= 0 || errno != EINTR) return;
  }
}

void Conn::update_stats() {
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  rtt_us_ = static_cast<int64_t>(st.smoothed_rtt / NGTCP2_MICROSECONDS);
  const ngtcp2_transport_params* rp = ngtcp2_conn_get_remote_transport_params(conn_);
  if (rp && rp->max_datagram_frame_size > 0 && h3_.peer_datagrams()) {
    // Short header: flags, cid, packet number, AEAD tag; then the frame type
    // and its length field, and room for the anchor a datagram may share its
    // packet with (flush).
    const size_t udp = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
    const size_t overhead = 1 + NGTCP2_MAX_CIDLEN + 4 + 16 + 1 + 2 + kAnchorRoom;
    size_t room = udp > overhead ? udp - overhead : 0;
    room = std::min<size_t>(room, rp->max_datagram_frame_size - 3);
    max_dgram_ = room;
  }
}

std::shared_ptr<StreamState> Conn::next_sendable() {
  while (!send_list_.empty()) {
    auto s = send_list_.front().lock();
    if (!s || s->closed || s->write_stopped || s->blocked ||
        (s->sent == s->written && (!s->fin_wanted || s->fin_sent))) {
      if (s) s->in_send_list = false;
      send_list_.pop_front();
      continue;
    }
    return s;
  }
  return nullptr;
}

void Conn::post_datagram(const std::shared_ptr<SessionState>& ss, std::span<const uint8_t> payload) {
  if (!datagrams_.post(ss, payload)) return;
  // The first datagram of a caller's step goes out at once: a caller on one
  // of the runtime's threads with the strand free sends it itself, without
  // the hop (from inside the strand, or from another thread, it is posted).
  // The rest of that step waits for the step to end, on the same thread, and
  // goes out together in as few system calls as segmentation allows.
  auto self = shared_from_this();
  if (!strand_.running_in_this_thread() && datagrams_.open_step()) {
    asio::dispatch(strand_, [self] { self->take_datagrams(); });
    asio::defer(strand_, [self] { self->datagrams_.close_step(); });
    return;
  }
  asio::defer(strand_, [self] { self->take_datagrams(); });
}

void Conn::take_datagrams() {
  datagrams_.take(closed_);
  flush();
}

namespace {
// A flush runs to its end without yielding, so one batch per thread serves
// every connection that thread flushes.
TxBatch& thread_tx() {
  thread_local TxBatch tx(Conn::kTxPackets, kMaxUdpPayload);
  return tx;
}
}  // namespace

// What one flush keeps across its packets.
struct Conn::FlushPass {
  TxBatch& tx;
  size_t max_udp = 0;
  size_t max_pkts = 0;
  ngtcp2_path_storage ps{};
  ngtcp2_pkt_info pi{};
  ngtcp2_tstamp ts = 0;
  size_t pkts = 0;
  // No stream has anything it may send now: the datagrams have the packets.
  bool streams_idle = false;
  bool wrote_stream = false;
  bool anchor_checked = false;
};

// ngtcp2 arms no probe timer for packets that carry datagrams alone: when the
// acknowledgements of a flight of them are lost, or the flight itself is,
// nothing is acknowledged again, and with the window full nothing new may
// leave, for good. So the datagram that fills the window shares its packet
// with a stream frame, which the timer does watch (one that waits anyway, or
// an anchor the peer ignores), and so does the last of a flush that leaves
// the window over half full, since a loss may halve it under what is in
// flight. The latest packets of a full window are then always probed for,
// and the probe brings the acknowledgements back.
bool Conn::flush_anchor_due(FlushPass& f) {
  if (f.anchor_checked || datagrams_.empty()) return false;
  const uint64_t left = ngtcp2_conn_get_cwnd_left(conn_);
  const bool last = datagrams_.size() == 1 || f.pkts + 1 >= f.max_pkts;
  const auto half_window = [this] {
    ngtcp2_conn_stat st;
    ngtcp2_conn_get_conn_stat(conn_, &st);
    return st.cwnd / 2;
  };
  if (left >= 2 * f.max_udp && !(last && left < half_window() + f.max_udp)) return false;
  f.anchor_checked = true;
  if (!anchor_wanted()) return false;
  f.streams_idle = false;
  return true;
}

Conn::PacketWrite Conn::flush_datagram(FlushPass& f, uint8_t* dest) {
  f.wrote_stream = false;
  auto& bytes = datagrams_.front().second;
  ngtcp2_vec v{bytes.data(), bytes.size()};
  int accepted = 0;
  const ngtcp2_ssize nwrite = ngtcp2_conn_writev_datagram(conn_, &f.ps.path, &f.pi, dest, f.max_udp, &accepted,
                                                          NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &v, 1, f.ts);
  // Nothing written and nothing taken: the congestion window is full or
  // pacing holds the next packet back. The datagram waits for the
  // acknowledgement or the pacing time (the expiry timer) instead of being
  // dropped; the queue's cap pushes back on the sender meanwhile. Only a
  // datagram that fits no packet is dropped.
  if (accepted || nwrite == NGTCP2_ERR_INVALID_ARGUMENT) {
    if (!accepted) drop_counters().datagrams_unsent.fetch_add(1, std::memory_order_relaxed);
    // ngtcp2 copied it into the packet: the buffer is free again.
    datagrams_.pop_front();
  }
  if (nwrite == NGTCP2_ERR_WRITE_MORE || nwrite == NGTCP2_ERR_INVALID_ARGUMENT) return {PacketWrite::again};
  return {PacketWrite::written, nwrite};
}

Conn::PacketWrite Conn::flush_stream(FlushPass& f, uint8_t* dest) {
  auto s = next_sendable();
  if (!s && !datagrams_.empty()) {
    f.streams_idle = true;
    return {PacketWrite::again};
  }
  f.wrote_stream = true;
  int64_t sid = -1;
  ngtcp2_vec vec[16];
  size_t nvec = 0;
  uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
  if (s) {
    sid = s->id;
    uint64_t off = s->front_offset;
    uint64_t total = 0;
    for (auto& c : s->chunks) {
      const uint64_t end = off + c.size();
      if (end > s->sent && nvec < 16) {
        const size_t skip = s->sent > off ? static_cast<size_t>(s->sent - off) : 0;
        vec[nvec++] = ngtcp2_vec{c.data() + skip, c.size() - skip};
        total += c.size() - skip;
      }
      off = end;
      if (nvec == 16) break;
    }
    if (s->fin_wanted && s->sent + total == s->written) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
  }
  ngtcp2_ssize ndatalen = -1;
  const ngtcp2_ssize nwrite =
      ngtcp2_conn_writev_stream(conn_, &f.ps.path, &f.pi, dest, f.max_udp, &ndatalen, flags, sid, vec, nvec, f.ts);
  if (s && ndatalen >= 0) {
    s->sent += static_cast<uint64_t>(ndatalen);
    if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->written) s->fin_sent = true;
  }
  if (nwrite >= 0) return {PacketWrite::written, nwrite};
  if (nwrite == NGTCP2_ERR_WRITE_MORE) {
    // Room left in the packet: rotate so other streams share it.
    if (s && !send_list_.empty()) {
      send_list_.push_back(send_list_.front());
      send_list_.pop_front();
    }
    return {PacketWrite::again};
  }
  if (s && nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
    s->blocked = true;
    return {PacketWrite::again};
  }
  if (s && (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND)) {
    s->write_stopped = true;
    s->signal.notify();
    return {PacketWrite::again};
  }
  return {PacketWrite::failed, nwrite};
}

void Conn::flush() {
  if (closed_ || flushing_ || !conn_) return;
  flushing_ = true;
  FlushPass f{thread_tx()};
  f.max_udp = std::min(ngtcp2_conn_get_max_tx_udp_payload_size(conn_), kMaxUdpPayload);
  f.max_pkts = std::clamp<size_t>(ngtcp2_conn_get_send_quantum(conn_) / f.max_udp, 1, kTxPackets);
  ngtcp2_path_storage_zero(&f.ps);
  f.ts = now_ts();
  bool quantum_full = false;
  for (;;) {
    uint8_t* dest = f.tx.next();
    const bool anchor_now = flush_anchor_due(f);
    // While both wait, packets alternate between datagrams and stream data:
    // with the window full the datagram queue never empties, and a file or a
    // control message behind it would wait for as long as the video flows.
    const bool stream_turn = (stream_turn_ || anchor_now) && !f.streams_idle && !send_list_.empty();
    const PacketWrite w = !datagrams_.empty() && !stream_turn ? flush_datagram(f, dest) : flush_stream(f, dest);
    if (w.step == PacketWrite::again) continue;
    if (w.step == PacketWrite::failed) {
      flushing_ = false;
      f.tx.send(fd_);
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_default(&ccerr);
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, static_cast<int>(w.bytes), nullptr, 0);
      write_close(ccerr);
      return;
    }
    if (w.bytes <= 0) break;
    stream_turn_ = !f.wrote_stream;
    f.tx.commit(static_cast<size_t>(w.bytes), f.ps.path.remote);
    ++f.pkts;
    if (f.tx.full()) f.tx.send(fd_);
    if (f.pkts >= f.max_pkts) {
      quantum_full = true;
      break;
    }
  }
  flush_finish(f, quantum_full);
}

void Conn::flush_finish(FlushPass& f, bool quantum_full) {
  f.tx.send(fd_);
  if (f.pkts > 0) ack_deferred_ = false;  // what was due went along
  if (!datagrams_.empty()) {
    auto& holds =
        ngtcp2_conn_get_cwnd_left(conn_) < f.max_udp ? drop_counters().holds_cwnd : drop_counters().holds_pacing;
    holds.fetch_add(1, std::memory_order_relaxed);
  }
  datagrams_.recycle();
  ngtcp2_conn_update_pkt_tx_time(conn_, f.ts);
  update_stats();
  flushing_ = false;
  // Only once what the session queued last (its close capsule and the end
  // of its CONNECT stream) went out: pacing or the send quantum may hold it
  // for a turn, and a close before it left the peer with a dead connection
  // instead of the session's code and reason. A stream that flow control
  // blocks does not hold the close.
  if (close_after_flush_ && (!next_sendable() || now_ts() >= close_by_)) {
    close_after_flush_ = false;
    close_connection(kH3NoError, "");
    return;
  }
  if (quantum_full && !send_list_.empty()) {
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
    const auto hop = static_cast<ngtcp2_tstamp>(std::chrono::nanoseconds(kPacingHop).count());
    if (expiry != UINT64_MAX && expiry < f.ts + hop) {
      // The hop does what the timer would: whatever fell due is handled,
      // and the pacer still decides, so one that comes too early writes
      // nothing and arms the timer for the exact time. Each hop follows a
      // full quantum sent, so hops never outnumber the packets.
      asio::defer(strand_, [self = shared_from_this()] { self->on_timer(); });
      return;
    }
  }
  arm_timer();
}

bool Conn::anchor_wanted() { return next_sendable() || (h3_.queue_anchor() && next_sendable()); }

void Conn::close_after_flush() {
  if (close_after_flush_) return;
  close_after_flush_ = true;
  close_by_ = now_ts() + static_cast<ngtcp2_tstamp>(std::chrono::nanoseconds(kCloseWait).count());
}

void Conn::arm_timer() {
  if (closed_) return;
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  if (close_after_flush_) expiry = std::min(expiry, close_by_);
  // Re-arming costs a system call, so a pending wait that fires no later
  // than needed is kept; an early wake only finds nothing due.
  if (expiry == UINT64_MAX || (timer_pending_ && armed_expiry_ <= expiry)) return;
  const ngtcp2_tstamp now = now_ts();
  // With nothing of ours queued, an expiry this near is mostly an
  // acknowledgement falling due (the delay shrinks to an eighth of the
  // round trip, microseconds on a LAN). Held a little, it rides on the
  // answer that usually follows: a packet, a timer and the hand-offs
  // between threads for each are saved. A loss timer this near (a
  // reordering window on a fast path) only fires a little later. Anything
  // queued (pacing, a window about to open) keeps the exact time.
  ngtcp2_tstamp when = expiry;
  const auto hold = static_cast<ngtcp2_tstamp>(std::chrono::nanoseconds(kAckHold).count());
  if (datagrams_.empty() && send_list_.empty() && when < now + hold) {
    when = now + hold;
    if (timer_pending_ && armed_expiry_ <= when) return;
  }
  armed_expiry_ = when;
  timer_pending_ = true;
  timer_.expires_after(std::chrono::nanoseconds(when > now ? when - now : 0));
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return;  // replaced by an earlier deadline, or the connection ended
    self->timer_pending_ = false;
    self->on_timer();
  });
}

void Conn::on_timer() {
  if (closed_) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_, now_ts());
  if (rv != 0) {
    // A server drops a handshake that ran out of time without a word: the
    // peer is most likely not there, or flooding.
    if (rv == NGTCP2_ERR_IDLE_CLOSE || (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT && params_.role == Role::server)) {
      if (!handshake_done_ && params_.role == Role::client) h3_.client_failed("the server did not answer");
      teardown();
      return;
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    write_close(ccerr);
    return;
  }
  flush();
}

}  // namespace quelt::wt
