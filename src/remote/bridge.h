// The bridge that turns a remote browser's WebRTC peer into an ordinary
// viewer: a local WebTransport session to this computer's own endpoint,
// relayed both ways. The browser's channels by label: "bi" the session's
// bidirectional stream, "uni" one-way streams (either direction), "d" the
// datagrams, which on the way down pass the link control. Include from .cc
// files only: it brings Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/ip.h"
#include "base/result.h"
#include "capture/video_types.h"
#include "messages/hello.h"
#include "rtc/async.h"
#include "rtc/data_channel.h"
#include "rtc/peer.h"
#include "rtc/remote_answer.h"

namespace quelt::rate {
class VideoDemandMap;
class FlowMaskBoard;
}  // namespace quelt::rate

namespace quelt::remote {

// What every bridge of the process shares.
struct BridgeServices {
  boost::asio::io_context* io = nullptr;
  // The SHA-256 of the certificate the local endpoint serves now.
  std::function<std::vector<uint8_t>()> cert_hash;
  std::function<uint32_t()> target_bitrate;
  std::function<void(const messages::Report&)> net_stats_apply;
  std::function<void()> cap_slow_link;
  rate::VideoDemandMap* demand = nullptr;
  rate::FlowMaskBoard* masks = nullptr;
  std::function<uint64_t()> next_session_number;
  // The encoded-frame broadcast and the encoders' keyframe requests, for
  // peers whose video goes as RTP.
  std::function<std::optional<FrameReceiver>()> subscribe_frames;
  std::function<void(std::optional<uint8_t>)> request_keyframe;
  std::string bridge_key;  // never logged
  std::chrono::milliseconds connect_wait{30'000};
};

// One remote browser as the bridge uses it.
struct BridgePeer {
  rtc::AsyncQueue<rtc::DataChannel>::Receiver data_channels;
  rtc::Latest<rtc::PeerState>::Receiver state;
  // A host-to-browser channel: ordered, reliable, no sub-protocol.
  std::function<boost::asio::awaitable<Result<rtc::DataChannel>>(std::string label)> create_channel;
  bool rtp_video = false;
  std::optional<rtc::RemoteVideo> video;  // the tracks, when the answer made them
  std::optional<IpAddress> browser;
  rtc::BridgeEndpoint endpoint;
};

// "/rtc?peer=<address>:0&b=<id>[&video=rtp]&k=<key>", nothing percent-encoded.
// The viewer session reads `peer` as a socket address, IPv6 in brackets;
// the browser's port isn't known here, so it is 0.
std::string bridge_session_path(const std::optional<IpAddress>& browser, uint64_t id, bool rtp_video,
                                std::string_view key);

// Success when the browser left; otherwise why the bridge ended.
boost::asio::awaitable<Result<void>> remote_bridge_peer(BridgePeer peer, const BridgeServices& services);

// The task for one answered peer: the bridge, its failure logged ("remote
// peer ended: …"), then the peer closed.
boost::asio::awaitable<void> remote_bridge_task(rtc::RemotePeerLink link, BridgeServices services);

}  // namespace quelt::remote
