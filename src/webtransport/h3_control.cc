// HTTP/3 control plane: our control stream and SETTINGS, the handshake
// check, telling the peer's new streams apart by their first varint, and the
// peer's control stream.
#include <gnutls/gnutls.h>
#include <spdlog/spdlog.h>

#include <cstring>

#include "webtransport/conn.h"
#include "webtransport/conn_util.h"

namespace quelt::wt {

void Conn::send_headers(int64_t id, const HeaderList& headers, bool fin) {
  auto s = stream(id);
  if (!s) return;
  std::vector<uint8_t> frame;
  frame_append(frame, kFrameHeaders, qpack_encode(headers));
  queue_bytes(s, std::move(frame));
  if (fin) s->fin_wanted = true;
}

void Conn::open_control_stream() {
  int64_t id;
  if (ngtcp2_conn_open_uni_stream(conn_, &id, nullptr) != 0) {
    fail(kH3StreamCreationError, "no room for the control stream");
    return;
  }
  auto s = new_stream(id, StreamKind::local_only);
  std::vector<uint8_t> bytes;
  varint_append(bytes, kStreamControl);
  Settings settings = {{kSettingQpackMaxTableCapacity, 0},
                       {kSettingQpackBlockedStreams, 0},
                       {kSettingMaxFieldSectionSize, kMaxHeaderBlock},
                       {kSettingH3Datagram, 1},
                       {kSettingH3DatagramDraft04, 1},
                       {kSettingEnableWebTransport, 1},
                       {kSettingWtMaxSessionsDraft07, params_.max_sessions}};
  if (params_.role == Role::server) settings.insert(settings.begin(), {kSettingEnableConnectProtocol, 1});
  frame_append(bytes, kFrameSettings, settings_payload(settings));
  queue_bytes(s, std::move(bytes));
}

int Conn::on_handshake_completed() {
  spdlog::debug("WebTransport: handshake with {} done", peer_text());
  handshake_done_ = true;
  if (params_.role == Role::server) {
    gnutls_datum_t alpn{};
    if (gnutls_alpn_get_selected_protocol(tls_, &alpn) != 0 || alpn.size != 2 || std::memcmp(alpn.data, "h3", 2) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  if (on_established) {
    auto cb = std::move(on_established);
    on_established = nullptr;
    cb();
  }
  if (!params_.raw) open_control_stream();
  conn_signal_.notify();
  return pending_error_ ? NGTCP2_ERR_CALLBACK_FAILURE : 0;
}

namespace {
// Takes a varint from the unread part of the buffer.
std::optional<uint64_t> take_varint(StreamState& s, size_t& used) {
  auto v = varint_read(std::span<const uint8_t>(s.rbuf).subspan(s.rpos));
  if (!v) return std::nullopt;
  s.rpos += v->size;
  used += v->size;
  return v->value;
}
}  // namespace

bool Conn::process_uni_pending(const std::shared_ptr<StreamState>& s) {
  const size_t start = s->rpos;
  size_t used = 0;
  auto type = take_varint(*s, used);
  if (!type) return false;
  switch (*type) {
    case kStreamControl:
      credit(s->id, used);
      if (peer_control_seen_) {
        fail(kH3StreamCreationError, "second control stream");
        return false;
      }
      peer_control_seen_ = true;
      s->kind = StreamKind::control;
      return true;
    case kStreamQpackEncoder:
    case kStreamQpackDecoder:
      credit(s->id, used);
      s->kind = StreamKind::discard;
      return true;
    case kStreamPush:
      // We never allow pushes: a server may not send them without MAX_PUSH_ID,
      // and a client may not send them at all.
      fail(params_.role == Role::server ? kH3StreamCreationError : kH3IdError, "push stream");
      return false;
    case kStreamWtUni: take_wt_stream(s, start, used, false); return false;
    default:
      credit(s->id, used + s->readable());
      ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3StreamCreationError);
      s->read_stopped = true;
      s->kind = StreamKind::discard;
      s->rbuf.clear();
      s->rpos = 0;
      return false;
  }
}

// The session id after a WebTransport stream's type: the stream joins its
// session, or waits for more bytes when the id is not all there yet.
void Conn::take_wt_stream(const std::shared_ptr<StreamState>& s, size_t start, size_t used, bool bidi) {
  auto sid = take_varint(*s, used);
  if (!sid) {
    s->rpos = start;
    return;
  }
  credit(s->id, used);
  s->session_id = static_cast<int64_t>(*sid);
  s->kind = StreamKind::wt_data;
  compact(*s);
  attach_wt_stream(s, bidi);
}

bool Conn::process_bidi_pending(const std::shared_ptr<StreamState>& s) {
  const size_t start = s->rpos;
  size_t used = 0;
  auto first = take_varint(*s, used);
  if (!first) return false;
  if (*first == kWtBidiSignal) {
    take_wt_stream(s, start, used, true);
    return false;
  }
  s->rpos = start;
  if (params_.role == Role::client) {
    fail(kH3StreamCreationError, "server-initiated request stream");
    return false;
  }
  s->kind = StreamKind::request;
  return true;
}

void Conn::process_control(const std::shared_ptr<StreamState>& s) {
  for (;;) {
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->length > kMaxControlFrame) {
      fail(kH3ExcessiveLoad, "control frame too large");
      return;
    }
    if (span.size() < h->header_size + h->length) break;
    auto payload = span.subspan(h->header_size, h->length);
    if (!peer_settings_seen_ && h->type != kFrameSettings) {
      fail(kH3MissingSettings, "first control frame is not SETTINGS");
      return;
    }
    switch (h->type) {
      case kFrameSettings: {
        if (peer_settings_seen_) {
          fail(kH3FrameUnexpected, "second SETTINGS");
          return;
        }
        auto settings = settings_parse(payload);
        if (!settings) {
          fail(kH3SettingsError, "malformed SETTINGS");
          return;
        }
        peer_settings_seen_ = true;
        bool connect_protocol = false, wt = false;
        for (auto [id, value] : *settings) {
          if ((id == kSettingH3Datagram || id == kSettingH3DatagramDraft04) && value == 1) peer_datagrams_ = true;
          if (id == kSettingEnableConnectProtocol && value == 1) connect_protocol = true;
          if ((id == kSettingEnableWebTransport && value == 1) || (id == kSettingWtMaxSessionsDraft07 && value > 0))
            wt = true;
          if ((id == kSettingH3Datagram || id == kSettingEnableConnectProtocol) && value > 1) {
            fail(kH3SettingsError, "bad SETTINGS value");
            return;
          }
        }
        conn_signal_.notify();
        if (params_.role == Role::client && !params_.raw && client_request_ && client_request_->stream_id < 0) {
          if (!connect_protocol || !wt) {
            client_error_ = "the server doesn't offer WebTransport";
            conn_signal_.notify();
          } else {
            send_connect();
          }
        }
        break;
      }
      case kFrameData:
      case kFrameHeaders:
      case kFramePushPromise: fail(kH3FrameUnexpected, "unexpected frame on the control stream"); return;
      case kFrameGoaway: goaway_ = true; break;
      default: break;  // MAX_PUSH_ID, CANCEL_PUSH, unknown and reserved frames
    }
    s->rpos += h->header_size + h->length;
    credit(s->id, h->header_size + h->length);
  }
  compact(*s);
  if (s->fin) fail(kH3ClosedCriticalStream, "control stream finished");
}

}  // namespace quelt::wt
