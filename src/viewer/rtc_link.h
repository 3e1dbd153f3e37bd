// The viewer's road through the rendezvous service: the signalling over a
// WebSocket, our data-only offer, the host's signed answer checked against
// the key in the link, and the link that carries the session on the data
// channels "bi", "uni" and "d" the bridge on the host understands. Inside
// the engine only.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "messages/rendezvous.h"
#include "rtc/async.h"
#include "rtc/peer.h"

namespace quelt {
class TaskGroup;
}
namespace quelt::remote {
class WsClient;
}

namespace quelt::viewer::net {

template <class T>
using RtcTask = boost::asio::awaitable<T>;

inline constexpr size_t kChannelPiece = 16'384;
// Datagrams wait for no buffer space: past this much on "d" they are dropped.
inline constexpr uint64_t kDatagramBuffered = 262'143;

inline constexpr std::string_view kIdentityRefused = "Couldn't verify this computer's identity; not connecting.";
inline constexpr std::string_view kOffline = "This computer is offline, or remote access is turned off on it.";
inline constexpr std::string_view kNoDirectPath = "Couldn't make a direct connection to this computer.";

// The waits of one connect; tests shorten them.
struct RtcConnectLimits {
  std::chrono::milliseconds open{10'000};
  std::chrono::milliseconds hello{10'000};
  std::chrono::milliseconds gathering{3'000};
  std::chrono::milliseconds reply{15'000};
  std::chrono::milliseconds channel{20'000};
  std::vector<std::string> bind_addresses{"0.0.0.0:0", "[::]:0"};
};

// The signalling address for a link's service and remote id: "http" turned
// into "ws", "/signal/connect/" and the 22-character host id; "bad link"
// when the id isn't base64 in either alphabet.
Result<std::string> rtc_signal_url(std::string_view service, std::string_view remote_id);

// The hello's `iceServers` as the offer's servers: an element's `urls` an
// array (its texts) or one text, anything else skips the element; a user
// name or credential that isn't text is empty.
std::vector<messages::rendezvous::IceServer> rtc_hello_ice_servers(const nlohmann::json& hello);

// What a reader's queue may hold before its pump stops taking messages from
// a reliable channel (SCTP's window then holds the host back), and how many
// messages of an unreliable one it keeps before dropping (the direct path's
// datagram backlog).
inline constexpr int64_t kReaderHeldBytes = 1024 * 1024;
inline constexpr int64_t kReaderHeldMessages = 1024;

// A data channel's events as a queue of byte chunks and an end mark, and
// whether it opened.
struct ChannelReader {
  struct Item {
    std::vector<uint8_t> bytes;
    bool end = false;
  };
  struct Held {
    explicit Held(boost::asio::any_io_executor ex) : space(std::move(ex)) {}
    std::atomic<int64_t> bytes{0}, messages{0};
    std::atomic<bool> reader_gone{false};
    rtc::Wake space;
  };
  ChannelReader() = default;
  ChannelReader(const ChannelReader&) = delete;
  ChannelReader& operator=(const ChannelReader&) = delete;
  ~ChannelReader() {
    if (!held) return;
    held->reader_gone = true;
    held->space.notify();
  }
  // The reader took an item off the queue.
  void took(const Item& item) {
    held->bytes -= int64_t(item.bytes.size());
    held->messages -= 1;
    held->space.notify();
  }

  rtc::DataChannel channel;
  rtc::AsyncQueue<Item>::Receiver queue;
  rtc::Latest<bool>::Receiver open;  // its sender goes with the pump
  std::shared_ptr<Held> held;
};
// Starts the channel's pump as a task of `tasks` (its link's).
RtcTask<std::shared_ptr<ChannelReader>> rtc_channel_reader(rtc::DataChannel channel, TaskGroup& tasks);
// Until the channel opened (true), or its pump ended first (false).
RtcTask<bool> rtc_channel_opened(ChannelReader& reader);

// One reliable channel as a byte stream: writes in pieces of 16,384 bytes
// under the channel's flow control, the text "end" ends the sending side,
// and reading stops at the peer's "end" or the channel's close.
class ChannelStream {
 public:
  explicit ChannelStream(std::shared_ptr<ChannelReader> reader) : reader_(std::move(reader)) {}
  RtcTask<Result<void>> write(std::span<const uint8_t> bytes);
  RtcTask<Result<void>> finish();
  // Up to `out.size()` bytes; 0 once the stream ended.
  RtcTask<Result<size_t>> read(std::span<uint8_t> out);
  // Fills `out`, or "stream ended early".
  RtcTask<Result<void>> read_exact(std::span<uint8_t> out);
  rtc::DataChannel& channel() { return reader_->channel; }
  const ChannelReader& reader() const { return *reader_; }

 private:
  std::shared_ptr<ChannelReader> reader_;
  std::vector<uint8_t> buffer_;
  size_t taken_ = 0;
  bool ended_ = false;
};

// What the peer's event handler reports into. The link lets go of it when it
// closes, so its queues end there; the handler's own hold ends only when the
// peer is gone on its thread.
struct RtcSignals {
  std::mutex mu;
  std::optional<rtc::AsyncQueue<bool>::Sender> gathered;
  std::optional<rtc::Latest<rtc::PeerState>::Sender> state;
  std::optional<rtc::AsyncQueue<rtc::DataChannel>::Sender> channels;
  void drop() {
    std::lock_guard lock(mu);
    gathered.reset();
    state.reset();
    channels.reset();
  }
};

struct RendezvousLink {
  RendezvousLink() = default;
  RendezvousLink(RendezvousLink&&) = default;
  RendezvousLink& operator=(RendezvousLink&&) = default;
  ~RendezvousLink() { close(); }

  rtc::PeerConnection peer;
  std::weak_ptr<RtcSignals> signals;
  // To the datagram sender, which owns "d"'s sending side.
  rtc::AsyncQueue<std::vector<uint8_t>>::Sender datagram_out;
  rtc::Latest<rtc::PeerState>::Receiver state;
  std::shared_ptr<ChannelReader> datagrams_in;
  rtc::AsyncQueue<rtc::DataChannel>::Receiver incoming_channels;
  // The channels' pumps and the datagram sender: close_and_wait ends them.
  std::shared_ptr<TaskGroup> tasks;

  // Drops the datagram when the sender is gone.
  void send_datagram(std::span<const uint8_t> bytes);
  // A reliable channel with the label, as a stream.
  RtcTask<Result<ChannelStream>> open_stream(std::string label);
  // Closes the peer; the state, the host's channels and the datagrams end.
  void close();
  // Closes, ends the link's tasks, lets go of the peer and waits, at most
  // `limit`, until it is gone on its own thread: nothing of it then touches
  // the caller's runtime.
  RtcTask<void> close_and_wait(std::chrono::milliseconds limit);
};

RtcTask<Result<RendezvousLink>> viewer_rtc_connect(std::string service, std::string remote_id,
                                                   RtcConnectLimits limits = {});

// The next JSON message from the service within `limit`.
RtcTask<Result<nlohmann::json>> rtc_recv_json(remote::WsClient& ws, std::chrono::milliseconds limit);

}  // namespace quelt::viewer::net
