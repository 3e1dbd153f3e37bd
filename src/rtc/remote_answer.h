// The host's answer to a browser's offer relayed by the rendezvous service:
// a peer made as remote_setup.h says, the answer signed with the host key
// over "quelt-rtc-v1\n{offer}\n--\n{answer}", the live peer handed to the
// bridge, and one `answer` or `error` back to the service. The detail of a
// failure goes to the log only; the service hears "the host couldn't answer".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "messages/rendezvous.h"
#include "rtc/answer_wait.h"
#include "rtc/async.h"
#include "rtc/peer.h"
#include "state/host_key.h"

namespace quelt::rtc {

inline constexpr const char* kAnswerFailed = "the host couldn't answer";

// Where the host's own WebTransport listener is, for the bridge; passed
// through unchanged.
struct BridgeEndpoint {
  std::string address;
  uint16_t port = 0;
};

// The introducer client's queue of messages to the service.
using IntroducerOutbox = AsyncQueue<messages::ToIntroducer>::Sender;

struct RemoteVideoTrack {
  VideoTrack track;  // also the sender: its negotiated codecs
  size_t display = 0;
  uint32_t ssrc = 0;
};

struct RemoteVideo {
  std::vector<RemoteVideoTrack> tracks;
  RemoteBitrateCell cell;
};

// What the bridge receives for one browser.
struct RemotePeerLink {
  PeerConnection peer;
  AsyncQueue<DataChannel>::Receiver data_channels;
  Latest<PeerState>::Receiver state;
  std::optional<RemoteVideo> video;
  BridgeEndpoint endpoint;
  std::optional<std::string> browser_address;  // the offer's `ip`
};

// What takes each answered peer (the host's bridge); none: the peer is
// logged and closed.
using BridgeStarter = std::function<void(RemotePeerLink)>;

boost::asio::awaitable<void> remote_answer_offer(messages::rendezvous::Offer offer, HostKey key,
                                                 IntroducerOutbox outbox, BridgeEndpoint endpoint,
                                                 BridgeStarter bridge);

// Success once the peer is connected; "connection failed" when it is
// disconnected, failed or closed first; an error when the peer is gone.
boost::asio::awaitable<Result<void>> remote_wait_connected(Latest<PeerState>::Receiver& state);

}  // namespace quelt::rtc
