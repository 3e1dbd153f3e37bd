// Inside the viewer engine (not for callers, who use viewer/spawn.h): the
// link of one connection attempt, control framing, the inbox the session's
// sources feed, and the stream tasks. Asio and the WebTransport layer show
// here, so only the engine's own .cc files include it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "messages/client_msg.h"
#include "proto/framing.h"
#include "viewer/rtc_link.h"
#include "viewer/shared.h"
#include "webtransport/webtransport.h"

namespace quelt {
class TaskGroup;
}

namespace quelt::viewer::net {

inline constexpr size_t kHeaderLimit = 1'048'576;
inline constexpr size_t kClipLimit = 16'777'216;
inline constexpr size_t kPatchBytesLimit = 67'108'864;
inline constexpr size_t kPiece = 262'144;
inline constexpr size_t kDatagramBacklog = 1024;

// A stream's sending side and receiving side on either link: a WebTransport
// stream, or a data channel of the rendezvous link read and written as a
// stream (both sides of "bi" share one).
class LinkSend {
 public:
  LinkSend() = default;
  explicit LinkSend(wt::SendStream s) : wt_(std::move(s)) {}
  explicit LinkSend(std::shared_ptr<ChannelStream> s) : rtc_(std::move(s)) {}
  wt::Task<Result<void>> write(ByteView bytes);
  wt::Task<Result<void>> finish();
  explicit operator bool() const { return wt_ || rtc_; }

 private:
  wt::SendStream wt_;
  std::shared_ptr<ChannelStream> rtc_;
};

class LinkRecv {
 public:
  LinkRecv() = default;
  explicit LinkRecv(wt::RecvStream s) : wt_(std::move(s)) {}
  explicit LinkRecv(std::shared_ptr<ChannelStream> s) : rtc_(std::move(s)) {}
  // As wt::RecvStream's: an empty chunk with fin at the end.
  wt::Task<Result<wt::Chunk>> read_some(size_t max);
  wt::Task<Result<Bytes>> read_exact(size_t n);

 private:
  wt::RecvStream wt_;
  std::shared_ptr<ChannelStream> rtc_;
};

struct LinkBidi {
  LinkSend send;
  LinkRecv recv;
};

// The transport of one attempt: the direct WebTransport session, or the
// rendezvous link. Copies share it.
struct ViewerLink {
  wt::Session session;
  std::shared_ptr<RendezvousLink> rtc;

  explicit operator bool() const { return session || rtc; }
  // The control stream ("bi" on the rendezvous link).
  wt::Task<Result<LinkBidi>> open_bidi();
  // A one-way stream to the host ("uni").
  wt::Task<Result<LinkSend>> open_uni();
  // The next one-way stream the host opened; an error once the link ended.
  wt::Task<Result<LinkRecv>> accept_uni();
  Result<void> send_datagram(ByteView bytes);
  wt::Task<Result<Bytes>> recv_datagram();
  void close(std::string_view reason);
  bool is_closed() const;
};

// Closes the rendezvous link once its peer is no longer connected, so the
// session ends as it does when a WebTransport session ends.
wt::Task<void> viewer_watch_rtc_state(std::shared_ptr<RendezvousLink> link);

// A wake-up with one stored permit, usable from any thread.
class Signal {
 public:
  explicit Signal(boost::asio::any_io_executor ex) : channel_(ex, 1) {}
  void notify() { (void)channel_.try_send(boost::system::error_code{}); }
  wt::Task<void> wait();
  void cancel() { channel_.cancel(); }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

// One control message from the host: its text, which the loop reads with
// the declared reader.
struct HostMessage {
  std::string text;
};

// What the session's producers (control reader, datagram receiver) hand to
// the loop, one queue per source.
struct Inbox {
  explicit Inbox(boost::asio::any_io_executor ex) : wake(ex), space(ex) {}
  std::mutex mu;
  std::deque<HostMessage> control;
  bool control_closed = false;
  std::deque<Bytes> datagrams;
  std::optional<std::string> datagram_error;
  bool session_gone = false;  // the loop has ended: producers stop
  // The answer of the newest passkey question, from its own thread.
  uint64_t passkey_asked = 0;
  std::optional<Result<messages::Response>> passkey_answer;
  Signal wake;   // the loop waits on it
  Signal space;  // the datagram receiver waits on it when the backlog is full
};

wt::Task<Result<void>> viewer_stream_write(LinkSend& stream, ByteView bytes);
// One control frame (messages/control_frame.h) with the message's JSON.
wt::Task<Result<void>> viewer_send_control(LinkSend& stream, const messages::ClientMsg& msg);
// The same for a message the user interface wrote itself, sent unchanged.
wt::Task<Result<void>> viewer_send_control_text(LinkSend& stream, std::string_view text);

wt::Task<Result<Bytes>> read_exact_vec(LinkRecv& stream, size_t n);
// Everything up to the end of the stream; "too big" past `limit`.
wt::Task<Result<Bytes>> read_stream_to_end(LinkRecv& stream, size_t limit);

// Reads control frames into the inbox until the stream ends or fails, then
// marks the control source closed.
wt::Task<void> viewer_read_control(LinkRecv stream, std::shared_ptr<Inbox> inbox);
// Receives datagrams into the inbox until the session ends.
wt::Task<void> viewer_read_datagrams(ViewerLink link, std::shared_ptr<Inbox> inbox);

// One incoming one-way stream: "C" clipboard picture, "P" picture patch,
// "F" file; any other kind is left after its header.
wt::Task<Result<void>> viewer_read_stream(LinkRecv stream, std::shared_ptr<ViewerShared> shared);
// Logs a failure of viewer_read_stream as a warning.
wt::Task<void> viewer_incoming_stream_task(LinkRecv stream, std::shared_ptr<ViewerShared> shared);
// Takes every one-way stream the host opens until the session ends, each
// read on a task of `tasks`.
wt::Task<void> viewer_accept_streams(ViewerLink link, std::shared_ptr<ViewerShared> shared,
                                     std::shared_ptr<Inbox> inbox, TaskGroup& tasks);

// The viewer's own one-way streams.
wt::Task<void> viewer_send_blob_stream(ViewerLink link, command::Blob blob);
wt::Task<void> viewer_upload(ViewerLink link, std::shared_ptr<ViewerShared> shared, std::string path,
                             std::optional<std::string> folder);

// The regular files of a path: the file itself, or a folder's files walked
// recursively without entering linked folders; links to files are skipped.
// `empty_folders` gets the folders (the chosen one too) that hold nothing
// sent, so that they are made on the other side.
std::vector<std::string> collect_files(const std::string& path, uint64_t* links_left_out = nullptr,
                                       std::vector<std::string>* empty_folders = nullptr);
// The name a collected file is sent under: its path from the chosen folder's
// parent ("sendme/sub/b.txt"), or its bare name when a file was chosen.
std::string upload_name(const std::string& chosen, const std::string& file);

}  // namespace quelt::viewer::net
