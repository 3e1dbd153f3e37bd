// The state a connection keeps per stream, per WebTransport session and per
// request, and the wake-up signal its waiting coroutines share. Touched only
// on the connection's strand (the atomics excepted).
#pragma once

#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webtransport/webtransport.h"

namespace quelt::wt {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

// Wakes the coroutines of one strand that wait for a change; they re-check
// their condition after every wake, so a spurious one costs a loop only.
class Signal {
 public:
  explicit Signal(const Strand& strand) : timer_(strand, asio::steady_timer::time_point::max()) {}
  Task<void> wait();
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

enum class StreamKind {
  uni_pending,   // peer's unidirectional stream, type not read yet
  bidi_pending,  // peer's bidirectional stream, first varint not read yet
  control,       // peer's control stream
  discard,       // read and dropped (QPACK streams, unknown types)
  request,       // server: request stream before and while its CONNECT is answered
  response,      // client: our CONNECT stream before the answer
  session,       // the CONNECT stream of a live session (capsules)
  wt_data,       // a WebTransport stream carrying application bytes
  local_only,    // our own control stream
};

struct SessionState;

struct StreamState {
  StreamState(int64_t id, StreamKind kind, const Strand& strand) : id(id), kind(kind), signal(strand) {}
  int64_t id;
  StreamKind kind;
  std::weak_ptr<SessionState> session;
  int64_t session_id = -1;

  // Receive side: bytes not yet parsed (H3 streams) or not yet read (data).
  std::vector<uint8_t> rbuf;
  size_t rpos = 0;
  bool fin = false;
  // A reader waiting in read_exact lends its own buffer: bytes that arrive
  // while rbuf is empty go straight into it (and are credited at once), up
  // to sink_size, instead of through rbuf.
  std::vector<uint8_t>* sink = nullptr;
  size_t sink_size = 0;
  std::optional<uint64_t> reset;  // peer's reset code (H3 space)
  bool read_stopped = false;
  bool closed = false;     // both sides done, ngtcp2 forgot it
  bool gone = false;       // session or connection ended under it
  uint64_t data_left = 0;  // bytes left of the DATA frame being read (session stream)
  std::vector<uint8_t> capsules;

  // Send side: chunks stay put until acknowledged, as ngtcp2 keeps pointers.
  std::deque<std::vector<uint8_t>> chunks;
  uint64_t front_offset = 0;  // stream offset of chunks.front()
  uint64_t written = 0;       // total bytes queued
  uint64_t sent = 0;          // bytes handed to ngtcp2
  uint64_t acked = 0;
  bool fin_wanted = false;
  bool fin_sent = false;
  bool write_stopped = false;  // peer asked us to stop, or we reset
  bool blocked = false;        // flow control
  bool in_send_list = false;

  Signal signal;

  size_t readable() const { return rbuf.size() - rpos; }
};

// Received datagrams: filled on the strand, taken by any thread without a
// hop to the strand.
using DatagramInbox = asio::experimental::concurrent_channel<void(boost::system::error_code, std::vector<uint8_t>)>;

struct SessionState {
  SessionState(int64_t id, const Strand& strand, size_t inbox_capacity)
      : id(id), datagrams(strand, inbox_capacity), signal(strand) {}
  int64_t id;
  std::string peer;
  DatagramInbox datagrams;
  std::deque<std::shared_ptr<StreamState>> bidi_in;
  std::deque<std::shared_ptr<StreamState>> uni_in;
  std::vector<std::weak_ptr<StreamState>> streams;
  bool closed = false;
  SessionClose close_info;
  Signal signal;
  std::atomic<bool> closed_flag{false};
  std::atomic<size_t> dgram_queued{0};
  std::weak_ptr<void> owner;  // shared by every Session handle
};

struct RequestState {
  ConnectRequest request;
  int64_t stream_id = -1;
  bool answered = false;
  // client side
  int status = 0;
};

}  // namespace quelt::wt
