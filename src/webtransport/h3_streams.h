// The HTTP/3 side of one connection: our control stream and SETTINGS, the
// peer's control stream, telling the peer's new streams apart by their first
// varint, and the request streams (the server reads a CONNECT, checks it,
// offers it to the endpoint and answers it; the client sends its CONNECT and
// reads the answer). Internal: touched only on the connection's strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "webtransport/conn_state.h"
#include "webtransport/qpack.h"
#include "webtransport/webtransport.h"

namespace quelt::wt {

class Conn;
class WtSessions;

class H3Streams {
 public:
  static constexpr size_t kMaxHeaderBlock = 16 << 10;
  static constexpr size_t kMaxControlFrame = 16 << 10;

  H3Streams(Conn& conn, WtSessions& sessions) : conn_(conn), sessions_(sessions) {}

  // Client: the request to send once the server's SETTINGS arrive.
  void set_client(const ClientConfig& config);
  // The handshake is done: our control stream and SETTINGS go out.
  void open_control_stream();

  // Received bytes of a stream of the kind each one names. The first two
  // return true when the stream's kind is now known and its bytes want
  // another look.
  bool process_uni_pending(const std::shared_ptr<StreamState>& s);
  bool process_bidi_pending(const std::shared_ptr<StreamState>& s);
  void process_control(const std::shared_ptr<StreamState>& s);
  void process_request(const std::shared_ptr<StreamState>& s);
  void process_response(const std::shared_ptr<StreamState>& s);

  // Server: the answers behind IncomingSession.
  Task<Result<Session>> accept_request(std::shared_ptr<RequestState> rs);
  void reject_request(std::shared_ptr<RequestState> rs, int status);

  // Client: waits for the answer to the CONNECT; the reasons it fails.
  Task<Result<Session>> client_session();
  void client_failed(std::string why);
  // Our CONNECT stream closed; without an answer the request failed.
  void response_ended();

  // Queues a frame the peer ignores on our control stream, to ride in a
  // packet beside a datagram (see Conn::flush). False when there is no
  // control stream to carry it.
  bool queue_anchor();

  // Tests: waits for the peer's SETTINGS; false when the connection ended.
  Task<bool> settings_ready();
  bool peer_datagrams() const { return peer_datagrams_; }

 private:
  void deliver_request(const std::shared_ptr<StreamState>& s, HeaderList headers);
  void send_connect();
  void send_headers(int64_t id, const HeaderList& headers, bool fin);
  // Answers a request with a status and reads no more of it.
  void refuse(StreamState& s, int status, uint64_t stop_code);

  Conn& conn_;
  WtSessions& sessions_;
  std::shared_ptr<StreamState> control_;
  bool peer_control_seen_ = false;
  bool peer_settings_seen_ = false;
  bool peer_datagrams_ = false;
  bool goaway_ = false;

  // client
  ClientConfig client_config_;
  std::shared_ptr<RequestState> client_request_;
  std::shared_ptr<SessionState> client_session_;
  std::optional<std::string> client_error_;
};

}  // namespace quelt::wt
