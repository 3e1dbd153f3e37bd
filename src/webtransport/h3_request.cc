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

void H3Streams::process_request(const std::shared_ptr<StreamState>& s) {
  // Frames after the HEADERS wait (unparsed) until the request is answered.
  if (s->session_id >= 0) return;
  for (;;) {
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->type == kFrameHeaders && h->length > kMaxHeaderBlock) {
      // Too large to read: answer 431 and stop the peer sending the rest.
      spdlog::debug("WebTransport: request headers from {} too large ({} bytes)", conn_.peer_text(), h->length);
      refuse(*s, 431, kH3RequestRejected);
      return;
    }
    if (h->type != kFrameHeaders && h->type != kFrameData && h->length > kMaxControlFrame) {
      conn_.fail(kH3ExcessiveLoad, "frame too large");
      return;
    }
    switch (h->type) {
      case kFrameData: conn_.fail(kH3FrameUnexpected, "DATA before HEADERS"); return;
      case kFrameSettings:
      case kFrameGoaway:
      case kFrameMaxPushId:
      case kFrameCancelPush:
      case kFramePushPromise: conn_.fail(kH3FrameUnexpected, "control frame on a request stream"); return;
      default: break;
    }
    if (span.size() < h->header_size + h->length) break;
    auto payload = span.subspan(h->header_size, h->length);
    s->rpos += h->header_size + h->length;
    conn_.credit(s->id, h->header_size + h->length);
    if (h->type != kFrameHeaders) continue;  // unknown and reserved frames
    auto headers = qpack_decode(payload, kMaxHeaderBlock);
    if (!headers) {
      if (headers.message() == "header block too large") {
        refuse(*s, 431, kH3RequestRejected);
        return;
      }
      conn_.fail(kQpackDecompressionFailed, headers.message());
      return;
    }
    deliver_request(s, std::move(*headers));
    return;
  }
  compact(*s);
  if (s->fin && s->session_id < 0 && s->kind == StreamKind::request) {
    // The request ended before its HEADERS were complete.
    conn_.abort_stream(s->id, 0x010d /* H3_REQUEST_INCOMPLETE */);
  }
}

void H3Streams::deliver_request(const std::shared_ptr<StreamState>& s, HeaderList headers) {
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
        conn_.abort_stream(s->id, kH3MessageError);
        return;
      }
    } else {
      regular_seen = true;
      if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        conn_.abort_stream(s->id, kH3MessageError);
        return;
      }
    }
  }
  if (method.empty()) {
    conn_.abort_stream(s->id, kH3MessageError);
    return;
  }
  if (method != "CONNECT" || protocol != "webtransport") {
    // Plain HTTP/3 requests and other protocols are not served here.
    spdlog::debug("WebTransport: refused {} {} from {}", log_escape(method), log_escape(protocol), conn_.peer_text());
    refuse(*s, method == "CONNECT" ? 501 : 404, kH3NoError);
    return;
  }
  if (scheme != "https" || authority.empty() || path.empty() || path[0] != '/') {
    conn_.abort_stream(s->id, kH3MessageError);
    return;
  }
  if (!peer_settings_seen_ || !peer_datagrams_ || sessions_.count() >= conn_.params().max_sessions || goaway_) {
    refuse(*s, 429, kH3RequestRejected);
    return;
  }
  auto rs = std::make_shared<RequestState>();
  rs->request.authority = authority;
  rs->request.path = path;
  rs->request.origin = header(headers, "origin");
  rs->request.peer = conn_.peer_text();
  rs->stream_id = s->id;
  s->session_id = s->id;  // marks "headers done, waiting for the answer"
  auto ep = conn_.endpoint();
  auto guard =
      std::shared_ptr<void>(nullptr, [w = conn_.weak_from_this(), wrs = std::weak_ptr<RequestState>(rs)](void*) {
        auto c = w.lock();
        auto r = wrs.lock();
        if (!c || !r || static_cast<asio::io_context&>(c->strand().context()).stopped()) return;
        asio::post(c->strand(), [c, r] { c->h3().reject_request(r, 503); });
      });
  if (!ep || !endpoint_offer(ep, IncomingSession(conn_.shared_from_this(), rs, guard))) {
    rs->answered = true;
    refuse(*s, 503, kH3RequestRejected);
  }
}

void H3Streams::refuse(StreamState& s, int status, uint64_t stop_code) {
  send_headers(s.id, {{":status", std::to_string(status)}}, true);
  // A request that arrived whole has nothing left to stop.
  if (!s.fin) ngtcp2_conn_shutdown_stream_read(conn_.quic(), s.id, stop_code);
  s.read_stopped = true;
  s.kind = StreamKind::discard;
  s.rbuf.clear();
  s.rpos = 0;
}

void H3Streams::send_headers(int64_t id, const HeaderList& headers, bool fin) {
  auto s = conn_.stream(id);
  if (!s) return;
  std::vector<uint8_t> frame;
  frame_append(frame, kFrameHeaders, qpack_encode(headers));
  conn_.queue_bytes(s, std::move(frame));
  if (fin) s->fin_wanted = true;
}

void H3Streams::send_connect() {
  int64_t id;
  if (ngtcp2_conn_open_bidi_stream(conn_.quic(), &id, nullptr) != 0) {
    client_failed("no room for a request stream");
    return;
  }
  conn_.new_stream(id, StreamKind::response);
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

void H3Streams::process_response(const std::shared_ptr<StreamState>& s) {
  for (;;) {
    auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
    auto h = tlv_header_read(span);
    if (!h) break;
    if (h->length > kMaxHeaderBlock) {
      conn_.fail(kH3ExcessiveLoad, "response headers too large");
      return;
    }
    if (span.size() < h->header_size + h->length) break;
    if (h->type == kFrameData) {
      conn_.fail(kH3FrameUnexpected, "DATA before HEADERS");
      return;
    }
    auto payload = span.subspan(h->header_size, h->length);
    s->rpos += h->header_size + h->length;
    conn_.credit(s->id, h->header_size + h->length);
    if (h->type != kFrameHeaders) continue;
    auto headers = qpack_decode(payload, kMaxHeaderBlock);
    if (!headers) {
      conn_.fail(kQpackDecompressionFailed, headers.message());
      return;
    }
    const std::string status = header(*headers, ":status");
    int code = 0;
    for (char c : status) code = (c >= '0' && c <= '9' && code < 1000) ? code * 10 + (c - '0') : 1000;
    if (code < 100 || code > 599) {
      conn_.fail(kH3MessageError, "bad :status");
      return;
    }
    if (code < 200) continue;  // interim answers
    client_request_->status = code;
    if (code >= 200 && code < 300) {
      client_session_ = sessions_.open(s->id, conn_.peer_text());
      s->kind = StreamKind::session;
      s->session_id = s->id;
      compact(*s);
      sessions_.process_session(s);
    } else {
      s->kind = StreamKind::discard;
      conn_.credit(s->id, s->readable());
      s->rbuf.clear();
      s->rpos = 0;
    }
    conn_.signal().notify();
    return;
  }
  compact(*s);
}

Task<Result<Session>> H3Streams::accept_request(std::shared_ptr<RequestState> rs) {
  if (rs->answered) co_return make_error("request already answered");
  rs->answered = true;
  auto s = conn_.stream(rs->stream_id);
  if (conn_.is_closed() || !s || s->reset || s->gone) co_return make_error("the request was withdrawn");
  auto ss = sessions_.open(rs->stream_id, rs->request.peer);
  send_headers(s->id, {{":status", "200"}, {"sec-webtransport-http3-draft", "draft02"}}, false);
  s->kind = StreamKind::session;
  sessions_.process_session(s);
  if (conn_.close_if_failed()) co_return make_error("connection failed");
  conn_.flush();
  co_return sessions_.make_session(ss);
}

void H3Streams::reject_request(std::shared_ptr<RequestState> rs, int status) {
  if (rs->answered || conn_.is_closed()) return;
  rs->answered = true;
  auto s = conn_.stream(rs->stream_id);
  if (!s) return;
  refuse(*s, status, kH3NoError);
  sessions_.drop_pending(s->id);
  conn_.flush();
}

void H3Streams::set_client(const ClientConfig& config) {
  client_config_ = config;
  client_request_ = std::make_shared<RequestState>();
}

void H3Streams::client_failed(std::string why) {
  client_error_ = std::move(why);
  conn_.signal().notify();
}

void H3Streams::response_ended() {
  if (client_request_ && client_request_->status == 0) client_failed("the server ended the request without an answer");
}

Task<Result<Session>> H3Streams::client_session() {
  for (;;) {
    if (client_error_) co_return make_error(*client_error_);
    if (client_request_->status >= 200) {
      if (client_request_->status >= 300) {
        const int status = client_request_->status;
        conn_.close_connection(kH3NoError, "");
        co_return make_error("the server answered " + std::to_string(status));
      }
      // Given even when the server already ended it, so that its close shows.
      if (!client_session_) co_return make_error("session closed");
      co_return sessions_.make_session(client_session_);
    }
    if (conn_.is_closed()) co_return make_error(conn_.handshake_done() ? "connection closed" : "the handshake failed");
    co_await conn_.signal().wait();
  }
}

}  // namespace quelt::wt
