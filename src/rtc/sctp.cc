#include "rtc/sctp.h"

#include <usrsctp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "rtc/rtc_thread.h"

namespace quelt::rtc {

namespace {

// Live associations by address: usrsctp hands back the registered pointer,
// which is looked up here before it is used.
std::set<SctpAssociation*>& live_set() {
  static auto* s = new std::set<SctpAssociation*>();
  return *s;
}

int conn_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t);

// usrsctp's clock: its timers run from one GLib timer while any
// association exists, and a little after, so aborts finish.
struct Timers {
  RtcTimer timer;
  std::chrono::steady_clock::time_point last;
  std::chrono::steady_clock::time_point idle_since;
  void ensure() {
    if (timer.running()) return;
    last = std::chrono::steady_clock::now();
    timer.start(std::chrono::milliseconds(10), [this] {
      const auto now = std::chrono::steady_clock::now();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      if (ms > 0) {
        usrsctp_handle_timers(uint32_t(ms));
        last = now;
      }
      if (!live_set().empty()) {
        idle_since = now;
        return true;
      }
      if (now - idle_since < std::chrono::seconds(5)) return true;
      // The source ends itself; let the timer know.
      rtc_post([this] { timer.stop(); });
      return false;
    });
  }
};

Timers& timers() {
  static auto* t = new Timers();
  return *t;
}

void init_once() {
  static bool done = false;
  if (done) return;
  done = true;
  usrsctp_init_nothreads(0, conn_output, nullptr);
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  // No more streams than the channels we allow.
  usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(kSctpStreams);
}

}  // namespace

struct SctpAssociation::Impl {
  struct socket* sock = nullptr;
  uint16_t local_port = 5000, remote_port = 5000;
  std::map<uint16_t, std::vector<uint8_t>> partial;  // messages arriving in pieces, by stream
  std::set<uint16_t> oversized;                      // streams whose current message is being dropped
};

namespace {

int conn_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  auto* a = static_cast<SctpAssociation*>(addr);
  if (!live_set().count(a)) return -1;
  a->output(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), length));
  return 0;
}

}  // namespace

int SctpAssociation::live() { return int(live_set().size()); }

void SctpAssociation::output(std::span<const uint8_t> packet) {
  if (cb_.send) cb_.send(packet);
}

Result<std::unique_ptr<SctpAssociation>> SctpAssociation::create(uint16_t local_port, uint16_t remote_port,
                                                                 size_t max_message, Callbacks callbacks) {
  init_once();
  std::unique_ptr<SctpAssociation> a(new SctpAssociation());
  a->cb_ = std::move(callbacks);
  a->max_message_ = max_message;
  a->impl_ = std::make_unique<Impl>();
  a->impl_->local_port = local_port;
  a->impl_->remote_port = remote_port;
  usrsctp_register_address(a.get());
  live_set().insert(a.get());
  timers().ensure();
  struct socket* s = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!s) return make_error("usrsctp_socket failed: " + std::string(std::strerror(errno)));
  a->impl_->sock = s;
  usrsctp_set_non_blocking(s, 1);
  usrsctp_set_upcall(
      s,
      [](struct socket*, void* arg, int) {
        auto* self = static_cast<SctpAssociation*>(arg);
        if (!live_set().count(self)) return;
        self->on_upcall();
      },
      a.get());
  linger l{1, 0};  // close aborts
  usrsctp_setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  int buffer = int(kSctpBuffer);
  usrsctp_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  usrsctp_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  int on = 1;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ | SCTP_ENABLE_CHANGE_ASSOC_REQ;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset);
  sctp_initmsg init{};
  init.sinit_num_ostreams = kSctpStreams;
  init.sinit_max_instreams = kSctpStreams;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SENDER_DRY_EVENT, SCTP_REMOTE_ERROR,
                        SCTP_SHUTDOWN_EVENT, SCTP_PARTIAL_DELIVERY_EVENT}) {
    sctp_event ev{};
    ev.se_assoc_id = SCTP_ALL_ASSOC;
    ev.se_type = type;
    ev.se_on = 1;
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_EVENT, &ev, sizeof ev);
  }
  sockaddr_conn sconn{};
  sconn.sconn_family = AF_CONN;
  sconn.sconn_port = htons(local_port);
  sconn.sconn_addr = a.get();
  if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&sconn), sizeof sconn) < 0) {
    return make_error("usrsctp_bind failed: " + std::string(std::strerror(errno)));
  }
  return a;
}

SctpAssociation::~SctpAssociation() {
  if (!impl_) return;
  if (impl_->sock) {
    usrsctp_set_upcall(impl_->sock, nullptr, nullptr);
    usrsctp_close(impl_->sock);  // an ABORT goes out while we are still registered
  }
  live_set().erase(this);
  usrsctp_deregister_address(this);
}

Result<void> SctpAssociation::connect() {
  sockaddr_conn sconn{};
  sconn.sconn_family = AF_CONN;
  sconn.sconn_port = htons(impl_->remote_port);
  sconn.sconn_addr = this;
  const int r = usrsctp_connect(impl_->sock, reinterpret_cast<sockaddr*>(&sconn), sizeof sconn);
  if (r < 0 && errno != EINPROGRESS) return make_error("usrsctp_connect failed: " + std::string(std::strerror(errno)));
  return {};
}

void SctpAssociation::receive(std::span<const uint8_t> packet) {
  usrsctp_conninput(this, packet.data(), packet.size(), 0);
}

void SctpAssociation::on_upcall() {
  const int events = usrsctp_get_events(impl_->sock);
  if ((events & SCTP_EVENT_READ) && reading_) read_all();
  if ((events & SCTP_EVENT_WRITE) && up_ && cb_.writable) cb_.writable();
}

void SctpAssociation::set_reading(bool on) {
  const bool resumed = on && !reading_;
  reading_ = on;
  if (resumed) read_all();
}

void SctpAssociation::read_all() {
  std::vector<uint8_t> buf(64 * 1024);
  while (reading_ && !down_ && live_set().count(this)) {
    sctp_rcvinfo info{};
    socklen_t info_len = sizeof info;
    unsigned int info_type = 0;
    int flags = 0;
    sockaddr_conn from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = usrsctp_recvv(impl_->sock, buf.data(), buf.size(), reinterpret_cast<sockaddr*>(&from), &from_len,
                                    &info, &info_len, &info_type, &flags);
    if (n <= 0) break;
    const auto* data = buf.data();
    if (flags & MSG_NOTIFICATION) {
      on_notification(data, size_t(n));
      continue;
    }
    if (info_type != SCTP_RECVV_RCVINFO) continue;
    const uint16_t stream = info.rcv_sid;
    const uint32_t ppid = ntohl(info.rcv_ppid);
    auto& part = impl_->partial[stream];
    const bool dropping = impl_->oversized.count(stream) > 0;
    if (!dropping) {
      if (part.size() + size_t(n) > max_message_) {
        impl_->oversized.insert(stream);
        part.clear();
      } else {
        part.insert(part.end(), data, data + n);
      }
    }
    if (!(flags & MSG_EOR)) continue;
    const bool too_big = impl_->oversized.erase(stream) > 0;
    std::vector<uint8_t> message = std::move(part);
    impl_->partial.erase(stream);
    if (cb_.message) cb_.message(stream, ppid, std::move(message), too_big);
  }
}

void SctpAssociation::on_notification(const uint8_t* data, size_t size) {
  if (size < sizeof(sctp_notification::sctp_tlv)) return;
  const auto* n = reinterpret_cast<const sctp_notification*>(data);
  switch (n->sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE: {
      const auto state = n->sn_assoc_change.sac_state;
      if (state == SCTP_COMM_UP || state == SCTP_RESTART) {
        if (!up_) {
          up_ = true;
          if (cb_.up) cb_.up();
        }
      } else if (state == SCTP_COMM_LOST || state == SCTP_SHUTDOWN_COMP || state == SCTP_CANT_STR_ASSOC) {
        down_ = true;
        up_ = false;
        if (cb_.down) cb_.down("the SCTP association ended");
      }
      break;
    }
    case SCTP_SHUTDOWN_EVENT:
      down_ = true;
      up_ = false;
      if (cb_.down) cb_.down("the browser shut the SCTP association down");
      break;
    case SCTP_STREAM_RESET_EVENT: {
      const auto& r = n->sn_strreset_event;
      if (!(r.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) break;
      if (r.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) break;
      const size_t count = (r.strreset_length - sizeof(r)) / sizeof(uint16_t);
      for (size_t i = 0; i < count && i < kSctpStreams; ++i) {
        if (cb_.stream_reset) cb_.stream_reset(r.strreset_stream_list[i]);
      }
      break;
    }
    case SCTP_SENDER_DRY_EVENT:
      if (up_ && cb_.writable) cb_.writable();
      break;
    default: break;
  }
}

SctpAssociation::Sent SctpAssociation::send(uint16_t stream, uint32_t ppid, std::span<const uint8_t> data,
                                            const ChannelOptions& reliability) {
  if (!up_ || down_) return Sent::kFailed;
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = stream;
  spa.sendv_sndinfo.snd_ppid = htonl(ppid);
  spa.sendv_sndinfo.snd_flags = SCTP_EOR | (reliability.ordered ? 0 : SCTP_UNORDERED);
  if (reliability.max_retransmits) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
    spa.sendv_prinfo.pr_value = *reliability.max_retransmits;
  } else if (reliability.max_packet_lifetime_ms) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
    spa.sendv_prinfo.pr_value = *reliability.max_packet_lifetime_ms;
  }
  // Empty messages go as one zero byte (PPIDs 56 and 57 say it is empty).
  static const uint8_t kZero = 0;
  const void* bytes = data.empty() ? &kZero : data.data();
  const size_t size = data.empty() ? 1 : data.size();
  const ssize_t n = usrsctp_sendv(impl_->sock, bytes, size, nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
  if (n >= 0) return Sent::kSent;
  if (errno == EWOULDBLOCK || errno == EAGAIN) return Sent::kWouldBlock;
  return Sent::kFailed;
}

void SctpAssociation::reset_stream(uint16_t stream) {
  if (!up_ || down_) return;
  const size_t len = sizeof(sctp_reset_streams) + sizeof(uint16_t);
  std::vector<uint8_t> buf(len);
  auto* r = reinterpret_cast<sctp_reset_streams*>(buf.data());
  r->srs_assoc_id = SCTP_ALL_ASSOC;
  r->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  r->srs_number_streams = 1;
  r->srs_stream_list[0] = stream;
  usrsctp_setsockopt(impl_->sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, r, socklen_t(len));
}

}  // namespace quelt::rtc
