// The WebTransport sessions of one connection: capsules on each CONNECT
// stream, streams joining their session (or waiting for it), the end of a
// session, received datagrams, and the operations behind Session. Internal:
// touched only on the connection's strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webtransport/conn_state.h"
#include "webtransport/webtransport.h"

namespace quelt::wt {

class Conn;

class WtSessions {
 public:
  static constexpr size_t kDatagramInboxCapacity = 1024;
  // Streams kept while the session they name is not open yet.
  static constexpr size_t kMaxPendingStreams = 64;

  explicit WtSessions(Conn& conn) : conn_(conn) {}

  // A CONNECT answered with 2xx: the session starts, with the streams that
  // overtook the answer.
  std::shared_ptr<SessionState> open(int64_t id, std::string peer);
  size_t count() const { return sessions_.size(); }

  // A WebTransport stream's session id follows its type (`used` bytes from
  // `start`): the stream joins its session, or waits for more bytes when the
  // id is not all there yet.
  void take_stream(const std::shared_ptr<StreamState>& s, size_t start, size_t used, bool bidi);
  // Bytes on a live session's CONNECT stream: capsules in DATA frames.
  void process_session(const std::shared_ptr<StreamState>& s);
  // The CONNECT stream closed or was reset under its session.
  void connect_stream_ended(int64_t id, bool clean);
  // A refused request takes the streams that waited for it along.
  void drop_pending(int64_t id);
  // The connection ended: every session and waiting stream with it.
  void end_all();

  int on_datagram(const uint8_t* data, size_t len);

  Task<Result<BidiStream>> accept_bidi(std::shared_ptr<SessionState> ss);
  Task<Result<RecvStream>> accept_uni(std::shared_ptr<SessionState> ss);
  Task<Result<SendStream>> open_uni(std::shared_ptr<SessionState> ss);
  Task<Result<BidiStream>> open_bidi(std::shared_ptr<SessionState> ss);
  void close_session(std::shared_ptr<SessionState> ss, uint32_t code, std::string reason);
  Task<SessionClose> session_closed(std::shared_ptr<SessionState> ss);
  Session make_session(const std::shared_ptr<SessionState>& ss);

 private:
  void attach(const std::shared_ptr<StreamState>& s, bool bidi);
  void end_session(const std::shared_ptr<SessionState>& ss, SessionClose info, bool send_capsule);
  // Opens a stream of ours in the session, waiting while the peer's limit
  // allows none.
  Task<Result<std::shared_ptr<StreamState>>> open_local(bool bidi, std::shared_ptr<SessionState> ss);

  Conn& conn_;
  std::map<int64_t, std::shared_ptr<SessionState>> sessions_;
  // Streams for a session not yet open, by the session's id.
  std::map<int64_t, std::vector<std::shared_ptr<StreamState>>> pending_;
  size_t pending_count_ = 0;
};

}  // namespace quelt::wt
