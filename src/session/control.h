// The control stream's messages: length-prefixed JSON frames written and
// read over a WebTransport stream.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "base/result.h"
#include "messages/client_msg.h"
#include "messages/control_frame.h"
#include "messages/server_msg.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

// The peer finished or reset the stream where a frame could start.
struct EndOfStream {};
// The time limit of control_read_msg passed first.
struct TimedOut {};

// Sends one message as one frame. A message whose frame would be over the
// limit is refused here: the viewer would have to end the session over it.
wt::Task<Result<void>> control_send(wt::SendStream& send, const messages::ServerMsg& msg);
// The same for a message already written as JSON text.
wt::Task<Result<void>> control_send_text(wt::SendStream& send, std::string_view json);
// control_send in its two steps, for a writer that tells a message that can
// never be sent (over the limit) from a stream that no longer takes any.
Result<std::string> control_frame(const messages::ServerMsg& msg);
wt::Task<Result<void>> control_write_frame(wt::SendStream& send, const std::string& frame);

using ControlRead = std::variant<std::string, EndOfStream>;
// One frame's body; end of stream where a frame could begin; or an error
// ("control message too large: {n}", "truncated control message: {cause}").
wt::Task<Result<ControlRead>> control_read(wt::RecvStream& recv);

// Reads one stream's frames in order, as control_read does, but takes
// whatever has arrived in one read of the stream: each read is a hand-off to
// the connection and back, so a frame costs one (none when it came with the
// one before) instead of one for its length and one for its body. A frame
// whose length is known is waited for whole. Keep one per stream, for as
// long as its frames are read: it holds bytes of the frames after this one.
class ControlReader {
 public:
  explicit ControlReader(wt::RecvStream recv) : recv_(std::move(recv)) {}
  // As control_read: a frame's body, end of stream where a frame could
  // begin, or an error.
  wt::Task<Result<ControlRead>> next();

 private:
  wt::RecvStream recv_;
  messages::ControlFrameDecoder frames_;
};

using ControlMsg = std::variant<messages::ClientMsg, EndOfStream, TimedOut>;
// control_read under a time limit, then the message decoded. When the limit
// passes first the stream is stopped: a half-read frame cannot be resumed.
wt::Task<Result<ControlMsg>> control_read_msg(wt::RecvStream& recv, std::chrono::milliseconds limit);

// Runs `read` (a read of `recv` that keeps its own references) beside a
// timer: true when it ended within `limit`. Stream reads cannot be cancelled,
// so when the limit comes first the stream is stopped, the read is given up
// to `grace` to end, and it may still finish after this returns.
wt::Task<bool> read_within(wt::RecvStream recv, std::chrono::milliseconds limit, wt::Task<void> read,
                           std::chrono::milliseconds grace = std::chrono::milliseconds(0));

}  // namespace quelt::session
