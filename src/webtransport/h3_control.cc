// HTTP/3 control plane: our control stream and SETTINGS, telling the peer's
// new streams apart by their first varint, and the peer's control stream.
#include "webtransport/conn.h"
#include "webtransport/conn_util.h"

namespace quelt::wt {

void H3Streams::open_control_stream() {
  int64_t id;
  if (ngtcp2_conn_open_uni_stream(conn_.quic(), &id, nullptr) != 0) {
    conn_.fail(kH3StreamCreationError, "no room for the control stream");
    return;
  }
  auto s = conn_.new_stream(id, StreamKind::local_only);
  std::vector<uint8_t> bytes;
  varint_append(bytes, kStreamControl);
  Settings settings = {{kSettingQpackMaxTableCapacity, 0},
                       {kSettingQpackBlockedStreams, 0},
                       {kSettingMaxFieldSectionSize, kMaxHeaderBlock},
                       {kSettingH3Datagram, 1},
                       {kSettingH3DatagramDraft04, 1},
                       {kSettingEnableWebTransport, 1},
                       {kSettingWtMaxSessionsDraft07, conn_.params().max_sessions}};
  if (conn_.params().role == Role::server) settings.insert(settings.begin(), {kSettingEnableConnectProtocol, 1});
  frame_append(bytes, kFrameSettings, settings_payload(settings));
  conn_.queue_bytes(s, std::move(bytes));
  control_ = std::move(s);
}

bool H3Streams::queue_anchor() {
  if (!control_ || control_->write_stopped) return false;
  // One not sent yet still serves.
  if (control_->sent < control_->written) return true;
  std::vector<uint8_t> bytes;
  frame_append(bytes, kFrameReserved, {});
  conn_.queue_bytes(control_, std::move(bytes));
  return true;
}

Task<bool> H3Streams::settings_ready() {
  while (!conn_.is_closed() && !peer_settings_seen_) co_await conn_.signal().wait();
  co_return !conn_.is_closed();
}

bool H3Streams::process_uni_pending(const std::shared_ptr<StreamState>& s) {
  const size_t start = s->rpos;
  size_t used = 0;
  auto type = take_varint(*s, used);
  if (!type) return false;
  switch (*type) {
    case kStreamControl:
      conn_.credit(s->id, used);
      if (peer_control_seen_) {
        conn_.fail(kH3StreamCreationError, "second control stream");
        return false;
      }
      peer_control_seen_ = true;
      s->kind = StreamKind::control;
      return true;
    case kStreamQpackEncoder:
    case kStreamQpackDecoder:
      conn_.credit(s->id, used);
      s->kind = StreamKind::discard;
      return true;
    case kStreamPush:
      // We never allow pushes: a server may not send them without MAX_PUSH_ID,
      // and a client may not send them at all.
      conn_.fail(conn_.params().role == Role::server ? kH3StreamCreationError : kH3IdError, "push stream");
      return false;
    case kStreamWtUni: sessions_.take_stream(s, start, used, false); return false;
    default:
      conn_.credit(s->id, used + s->readable());
      ngtcp2_conn_shutdown_stream_read(conn_.quic(), s->id, kH3StreamCreationError);
      s->read_stopped = true;
      s->kind = StreamKind::discard;
      s->rbuf.clear();
      s->rpos = 0;
      return false;
  }
}

bool H3Streams::process_bidi_pending(const std::shared_ptr<StreamState>& s) {
  const size_t start = s->rpos;
  size_t used = 0;
  auto first = take_varint(*s, used);
  if (!first) return false;
  if (*first == kWtBidiSignal) {
    sessions_.take_stream(s, start, used, true);
    return false;
  }
  s->rpos = start;
  if (conn_.params().role == Role::client) {
    conn_.fail(kH3StreamCreationError, "server-initiated request stream");
    return false;
  }
  s->kind = StreamKind::request;
  return true;
}

void H3Streams::process_control(const std::shared_ptr<StreamState>& s) {
  for (;;) {
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->length > kMaxControlFrame) {
      conn_.fail(kH3ExcessiveLoad, "control frame too large");
      return;
    }
    if (span.size() < h->header_size + h->length) break;
    auto payload = span.subspan(h->header_size, h->length);
    if (!peer_settings_seen_ && h->type != kFrameSettings) {
      conn_.fail(kH3MissingSettings, "first control frame is not SETTINGS");
      return;
    }
    switch (h->type) {
      case kFrameSettings: {
        if (peer_settings_seen_) {
          conn_.fail(kH3FrameUnexpected, "second SETTINGS");
          return;
        }
        auto settings = settings_parse(payload);
        if (!settings) {
          conn_.fail(kH3SettingsError, "malformed SETTINGS");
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
            conn_.fail(kH3SettingsError, "bad SETTINGS value");
            return;
          }
        }
        conn_.signal().notify();
        if (conn_.params().role == Role::client && !conn_.params().raw && client_request_ &&
            client_request_->stream_id < 0) {
          if (!connect_protocol || !wt)
            client_failed("the server doesn't offer WebTransport");
          else
            send_connect();
        }
        break;
      }
      case kFrameData:
      case kFrameHeaders:
      case kFramePushPromise: conn_.fail(kH3FrameUnexpected, "unexpected frame on the control stream"); return;
      case kFrameGoaway: goaway_ = true; break;
      default: break;  // MAX_PUSH_ID, CANCEL_PUSH, unknown and reserved frames
    }
    s->rpos += h->header_size + h->length;
    conn_.credit(s->id, h->header_size + h->length);
  }
  compact(*s);
  if (s->fin) conn_.fail(kH3ClosedCriticalStream, "control stream finished");
}

}  // namespace quelt::wt
