// Request streams: the server reads a CONNECT, checks it, offers it to the
// endpoint and answers it; the client sends its CONNECT and reads the answer.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <map>

#include "base/log.h"
#include "webtransport/conn.h"
#include "webtransport/conn_util.h"

namespace quelt::wt {

namespace {
std::string header(const HeaderList& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (n == name) return v;
  return {};
}
}  // namespace

void Conn::process_request(const std::shared_ptr<StreamState>& s) {
  // Frames after the HEADERS wait (unparsed) until the request is answered.
  if (s->session_id >= 0) return;
  for (;;) {
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->type == kFrameHeaders && h->length > kMaxHeaderBlock) {
      // Too large to read: answer 431 and stop the peer sending the rest.
      spdlog::debug("WebTransport: request headers from {} too large ({} bytes)", peer_text(), h->length);
      ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3RequestRejected);
      s->read_stopped = true;
      send_headers(s->id, {{":status", "431"}}, true);
      s->kind = StreamKind::discard;
      s->rbuf.clear();
      s->rpos = 0;
      return;
    }
    if (h->type != kFrameHeaders && h->type != kFrameData && h->length > kMaxControlFrame) {
      fail(kH3ExcessiveLoad, "frame too large");
      return;
    }
    switch (h->type) {
      case kFrameData: fail(kH3FrameUnexpected, "DATA before HEADERS"); return;
      case kFrameSettings:
      case kFrameGoaway:
      case kFrameMaxPushId:
      case kFrameCancelPush:
      case kFramePushPromise: fail(kH3FrameUnexpected, "control frame on a request stream"); return;
      default: break;
    }
    if (span.size() < h->header_size + h->length) break;
    auto payload = span.subspan(h->header_size, h->length);
    s->rpos += h->header_size + h->length;
    credit(s->id, h->header_size + h->length);
    if (h->type != kFrameHeaders) continue;  // unknown and reserved frames
    auto headers = qpack_decode(payload, kMaxHeaderBlock);
    if (!headers) {
      if (headers.message() == "header block too large") {
        ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3RequestRejected);
        s->read_stopped = true;
        send_headers(s->id, {{":status", "431"}}, true);
        s->kind = StreamKind::discard;
        return;
      }
      fail(kQpackDecompressionFailed, headers.message());
      return;
    }
    deliver_request(s, std::move(*headers));
    return;
  }
  compact(*s);
  if (s->fin && s->session_id < 0 && s->kind == StreamKind::request) {
    // The request ended before its HEADERS were complete.
    abort_stream(s->id, 0x010d /* H3_REQUEST_INCOMPLETE */);
  }
}

void Conn::deliver_request(const std::shared_ptr<StreamState>& s, HeaderList headers) {
  const std::string method = header(headers, ":method");
  const std::string protocol = header(headers, ":protocol");
  const std::string scheme = header(headers, ":scheme");
  const std::string authority = header(headers, ":authority");
  const std::string path = header(headers, ":path");
  // Pseudo-headers come first, once each, from the known set.
  bool regular_seen = false;
  std::map<std::string, int> seen;
  for (const auto& [name, value] : headers) {
    if (!name.empty() && name[0] == ':') {
      if (regular_seen || ++seen[name] > 1 ||
          (name != ":method" && name != ":protocol" && name != ":scheme" && name != ":authority" && name != ":path")) {
        abort_stream(s->id, kH3MessageError);
        return;
      }
    } else {
      regular_seen = true;
      if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        abort_stream(s->id, kH3MessageError);
        return;
      }
    }
  }
  if (method.empty()) {
    abort_stream(s->id, kH3MessageError);
    return;
  }
  if (method != "CONNECT" || protocol != "webtransport") {
    // Plain HTTP/3 requests and other protocols are not served here.
    spdlog::debug("WebTransport: refused {} {} from {}", log_escape(method), log_escape(protocol), peer_text());
    send_headers(s->id, {{":status", method == "CONNECT" ? "501" : "404"}}, true);
    ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3NoError);
    s->read_stopped = true;
    s->kind = StreamKind::discard;
    return;
  }
  if (scheme != "https" || authority.empty() || path.empty() || path[0] != '/') {
    abort_stream(s->id, kH3MessageError);
    return;
  }
  if (!peer_settings_seen_ || !peer_datagrams_ || sessions_.size() >= params_.max_sessions || goaway_) {
    send_headers(s->id, {{":status", "429"}}, true);
    ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3RequestRejected);
    s->read_stopped = true;
    s->kind = StreamKind::discard;
    return;
  }
  auto rs = std::make_shared<RequestState>();
  rs->request.authority = authority;
  rs->request.path = path;
  rs->request.origin = header(headers, "origin");
  rs->request.peer = peer_text();
  rs->stream_id = s->id;
  s->session_id = s->id;  // marks "headers done, waiting for the answer"
  auto ep = endpoint_.lock();
  auto guard = std::shared_ptr<void>(nullptr, [w = weak_from_this(), wrs = std::weak_ptr<RequestState>(rs)](void*) {
    auto c = w.lock();
    auto r = wrs.lock();
    if (!c || !r || static_cast<asio::io_context&>(c->strand().context()).stopped()) return;
    asio::post(c->strand(), [c, r] { c->reject_request(r, 503); });
  });
  if (!ep || !endpoint_offer(ep, IncomingSession(shared_from_this(), rs, guard))) {
    rs->answered = true;
    send_headers(s->id, {{":status", "503"}}, true);
    ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3RequestRejected);
    s->read_stopped = true;
    s->kind = StreamKind::discard;
  }
}

void Conn::send_connect() {
  int64_t id;
  if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) {
    client_error_ = "no room for a request stream";
    conn_signal_.notify();
    return;
  }
  auto s = new_stream(id, StreamKind::response);
  client_request_->stream_id = id;
  const auto& c = client_config_;
  HeaderList h = {
      {":method", "CONNECT"},
      {":protocol", "webtransport"},
      {":scheme", "https"},
      {":authority", c.authority.empty() ? (c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host) + ":" +
                                               std::to_string(c.port)
                                         : c.authority},
      {":path", c.path.empty() ? "/" : c.path}};
  if (!c.origin.empty()) h.emplace_back("origin", c.origin);
  send_headers(id, h, false);
}

void Conn::process_response(const std::shared_ptr<StreamState>& s) {
  for (;;) {
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->length > kMaxHeaderBlock) {
      fail(kH3ExcessiveLoad, "response headers too large");
      return;
    }
    if (span.size() < h->header_size + h->length) break;
    if (h->type == kFrameData) {
      fail(kH3FrameUnexpected, "DATA before HEADERS");
      return;
    }
    auto payload = span.subspan(h->header_size, h->length);
    s->rpos += h->header_size + h->length;
    credit(s->id, h->header_size + h->length);
    if (h->type != kFrameHeaders) continue;
    auto headers = qpack_decode(payload, kMaxHeaderBlock);
    if (!headers) {
      fail(kQpackDecompressionFailed, headers.message());
      return;
    }
    const std::string status = header(*headers, ":status");
    int code = 0;
    for (char c : status) code = (c >= '0' && c <= '9' && code < 1000) ? code * 10 + (c - '0') : 1000;
    if (code < 100 || code > 599) {
      fail(kH3MessageError, "bad :status");
      return;
    }
    if (code < 200) continue;  // interim answers
    client_request_->status = code;
    if (code >= 200 && code < 300) {
      auto ss = std::make_shared<SessionState>(s->id, strand_, kDatagramInboxCapacity);
      ss->peer = peer_text();
      sessions_[s->id] = ss;
      client_session_ = ss;
      s->kind = StreamKind::session;
      s->session_id = s->id;
      if (auto it = orphans_.find(s->id); it != orphans_.end()) {
        for (auto& o : it->second) {
          orphan_count_--;
          attach_wt_stream(o, is_bidi(o->id));
        }
        orphans_.erase(s->id);
      }
      compact(*s);
      process_session(s);
    } else {
      s->kind = StreamKind::discard;
      credit(s->id, s->readable());
      s->rbuf.clear();
      s->rpos = 0;
    }
    conn_signal_.notify();
    return;
  }
  compact(*s);
}

Task<Result<Session>> Conn::accept_request(std::shared_ptr<RequestState> rs) {
  if (rs->answered) co_return make_error("request already answered");
  rs->answered = true;
  auto s = stream(rs->stream_id);
  if (closed_ || !s || s->reset || s->gone) co_return make_error("the request was withdrawn");
  auto ss = std::make_shared<SessionState>(rs->stream_id, strand_, kDatagramInboxCapacity);
  ss->peer = rs->request.peer;
  sessions_[ss->id] = ss;
  send_headers(s->id, {{":status", "200"}, {"sec-webtransport-http3-draft", "draft02"}}, false);
  s->kind = StreamKind::session;
  if (auto it = orphans_.find(ss->id); it != orphans_.end()) {
    for (auto& o : it->second) {
      orphan_count_--;
      attach_wt_stream(o, is_bidi(o->id));
    }
    orphans_.erase(ss->id);
  }
  process_session(s);
  if (pending_error_) {
    const auto [code, reason] = *pending_error_;
    pending_error_.reset();
    close_connection(code, reason);
    co_return make_error("connection failed");
  }
  flush();
  co_return make_session(ss);
}

void Conn::reject_request(std::shared_ptr<RequestState> rs, int status) {
  if (rs->answered || closed_) return;
  rs->answered = true;
  auto s = stream(rs->stream_id);
  if (!s) return;
  send_headers(s->id, {{":status", std::to_string(status)}}, true);
  if (!s->fin) ngtcp2_conn_shutdown_stream_read(conn_, s->id, kH3NoError);
  s->read_stopped = true;
  s->kind = StreamKind::discard;
  for (auto& o : orphans_[s->id]) {
    orphan_count_--;
    abort_stream(o->id, kWtSessionGone);
  }
  orphans_.erase(s->id);
  flush();
}

Task<Result<Session>> Conn::client_session() {
  for (;;) {
    if (client_error_) co_return make_error(*client_error_);
    if (client_request_->status >= 200) {
      if (client_request_->status >= 300) {
        const int status = client_request_->status;
        close_connection(kH3NoError, "");
        co_return make_error("the server answered " + std::to_string(status));
      }
      // Given even when the server already ended it, so that its close shows.
      if (!client_session_) co_return make_error("session closed");
      co_return make_session(client_session_);
    }
    if (closed_) co_return make_error(handshake_done_ ? "connection closed" : "the handshake failed");
    co_await conn_signal_.wait();
  }
}

}  // namespace quelt::wt
