// A WebRTC peer connection of our own stack, answering a browser's offer
// (ICE (libnice), DTLS with SRTP keys, SRTP, SCTP data channels and H.264
// tracks sent through the chain, chain.h) or making a data-only offer of
// its own, whose answer settles the DTLS and SCTP roles. A copyable handle usable from
// any task; the work happens on "quelt-rtc". Dropping the last handle closes
// the peer, as does close(); a peer that fails (ICE, consent, DTLS, the
// certificate) frees its agent, sockets and association at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rtc/codecs.h"
#include "rtc/data_channel.h"
#include "rtc/ice_servers.h"
#include "rtc/packet.h"
#include "rtc/quelt_estimator.h"
#include "rtc/video_track.h"

namespace quelt::rtc {

enum class PeerState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
std::string_view peer_state_name(PeerState s);

struct PeerConfig {
  std::vector<IceServerUrl> ice_servers;  // in order; the first STUN server and every TURN server are used
  std::vector<std::string> bind_addresses;
  MediaEngine engine;
  RemoteBitrateCell cell;  // with video: the target bitrate goes here
  bool offerer = false;    // we offer, and our ICE agent is controlling
};

// Called on "quelt-rtc"; they must not block.
struct PeerEvents {
  std::function<void()> gathering_done;
  std::function<void(std::string_view type)> local_candidate;  // "host", "srflx", "relay"
  std::function<void(PeerState)> state;
  std::function<void(DataChannel)> data_channel;  // one the browser opened
};

struct PeerStats {
  PeerState state = PeerState::kNew;
  uint64_t rtp_sent = 0;
  uint64_t rtp_dropped = 0;  // by the test hook, or before SRTP was ready
  uint64_t retransmissions = 0;
  uint64_t rtcp_received = 0;
  double target_bps = 0;
  double pacer_bps = 0;
};

// What exists of all peers now, for tests that check nothing is left.
struct LiveCounts {
  int peers = 0;
  int agents = 0;
  int associations = 0;
  int channels = 0;
  bool operator==(const LiveCounts&) const = default;
};
LiveCounts rtc_live_counts();

struct PeerCore;

class PeerConnection {
 public:
  PeerConnection() = default;

  // On the caller's executor, which the peer's events and waits use.
  static boost::asio::awaitable<Result<PeerConnection>> create(PeerConfig config, PeerEvents events);

  boost::asio::awaitable<Result<void>> set_remote_offer(std::string sdp);
  // An offerer's: makes the offer and sets it as the local description
  // (gathering starts), then takes the answer to it.
  boost::asio::awaitable<Result<void>> create_offer();
  boost::asio::awaitable<Result<void>> set_remote_answer(std::string sdp);
  // After the offer, before the answer: the track for video section n.
  boost::asio::awaitable<Result<VideoTrack>> add_video_track(TrackSpec spec);
  // Makes the answer and sets it as the local description: gathering starts.
  boost::asio::awaitable<Result<void>> create_answer();
  // The answer (or our offer) with every candidate gathered so far (and
  // the end of them); nothing before create_answer or create_offer. Gathering that waited for server names
  // starts now without the ones not yet resolved.
  boost::asio::awaitable<std::optional<std::string>> local_description();
  boost::asio::awaitable<Result<DataChannel>> create_data_channel(std::string label, ChannelOptions options);
  // A reliable, ordered channel. No default argument: g++ 12 destroys an
  // aggregate built inside a co_await expression twice, and a default
  // argument is built in the caller's expression.
  boost::asio::awaitable<Result<DataChannel>> create_data_channel(std::string label);
  boost::asio::awaitable<PeerStats> stats();
  void close();

  // Tests: RTP packets for which `drop` says true never reach SRTP.
  void set_rtp_drop_hook(std::function<bool(const OutPacket&)> drop);

  explicit operator bool() const { return owner_ != nullptr; }

  struct Owner;

 private:
  std::shared_ptr<Owner> owner_;
};

}  // namespace quelt::rtc
