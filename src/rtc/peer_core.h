// Inside a peer connection, on "quelt-rtc" only: the transports in the order
// packets climb them (ICE, DTLS, SRTP or SCTP), the data channels, the
// chain and the tracks, and the peer's state. Everything here is touched
// on that thread; handles reach it by posting.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/chain.h"
#include "rtc/channel_set.h"
#include "rtc/dtls.h"
#include "rtc/ice_agent.h"
#include "rtc/peer.h"
#include "rtc/rtc_thread.h"
#include "rtc/sctp.h"
#include "rtc/sdp_answer.h"
#include "rtc/srtp.h"
#include "rtc/track_packetizer.h"

namespace quelt::rtc {

struct TrackCore {
  TrackCore(TrackSpec s, size_t i) : spec(std::move(s)), index(i), packetizer(spec.ssrc, 0, 0, {}, "") {}
  const TrackSpec spec;
  const size_t index;
  std::mutex mu;  // the two below: written at the answer, read by the writer
  std::vector<RtpCodec> negotiated;
  TrackPacketizer packetizer;
  // Posts packets to the peer's chain, while the peer exists.
  std::function<void(std::vector<OutPacket>)> post_packets;
  AsyncQueue<KeyframeRequestKind>::Receiver feedback;  // one reader at a time
};

struct PeerCore;
// The chain's way out: SRTP, then ICE.
std::unique_ptr<PacketSink> make_packet_sink(PeerCore& core);

struct PeerCore : std::enable_shared_from_this<PeerCore> {
  PeerCore(boost::asio::any_io_executor ex, PeerConfig config, PeerEvents events);
  ~PeerCore();

  Result<void> init();
  Result<void> set_remote(const std::string& sdp);
  Result<void> make_offer();
  Result<void> set_answer(const std::string& sdp);
  Result<VideoTrack> add_track(TrackSpec spec);
  Result<void> answer();
  std::optional<std::string> describe();
  Result<DataChannel> make_channel(std::string label, ChannelOptions options);
  PeerStats stats() const;
  void close();

  // Transport glue (peer_transport.cc).
  void refresh_names();
  void start_gathering();
  void on_ice_state(IceState s);
  void on_packet(std::span<const uint8_t> p);
  void start_dtls();
  void schedule_dtls_timer();
  void on_dtls_connected(const SrtpKeys& keys);
  void send_rtp(const OutPacket& p);
  void send_rtcp(std::span<const uint8_t> c);
  void set_state(PeerState s);
  // Ends the peer with `s` (failed or closed); the transports go after the
  // current call returns, never from inside their own callbacks.
  void end(PeerState s, const std::string& why);
  void teardown();

  boost::asio::any_io_executor ex;
  PeerConfig config;
  PeerEvents events;
  PeerState state = PeerState::kNew;
  bool ended = false;

  std::shared_ptr<DtlsCertificate> certificate;
  std::unique_ptr<IceAgent> ice;
  std::unique_ptr<DtlsTransport> dtls;
  std::unique_ptr<SrtpSession> srtp;
  std::unique_ptr<SctpAssociation> sctp;
  std::unique_ptr<ChannelSet> channels;
  std::unique_ptr<PacketSink> sink;
  std::unique_ptr<Chain> chain;
  std::vector<std::shared_ptr<TrackCore>> tracks;
  std::vector<AsyncQueue<KeyframeRequestKind>::Sender> feedback;

  std::optional<OfferSummary> offer;  // the remote description: the offer, or the answer to ours
  bool offered = false;
  bool dtls_client = true;
  std::optional<Negotiation> negotiation;
  std::optional<std::string> local_sdp;
  std::string cname;
  uint64_t session_id = 0;

  struct Server {
    IceServerUrl url;
    ResolvedName name;
  };
  std::vector<Server> servers;
  bool gather_wanted = false;
  bool ice_connected = false;

  RtcTimer dtls_timer, chain_timer;
  std::function<bool(const OutPacket&)> drop_hook;
  std::vector<uint8_t> scratch;  // one packet being protected
  PeerStats counters;
};

}  // namespace quelt::rtc
