// What every remote peer of the host is made from: the ICE servers (a
// public STUN server first, then the offer's), the UDP bind addresses,
// whether video goes over RTP, the codec table with transport-wide
// feedback, the shared target cell, and one track per video section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "messages/rendezvous.h"
#include "rtc/codecs.h"
#include "rtc/ice_servers.h"
#include "rtc/quelt_estimator.h"
#include "rtc/video_track.h"

namespace quelt::rtc {

// Any public STUN service on port 3478 will do.
inline constexpr const char* kDefaultStunUrl = "stun:stun.cloudflare.com:3478";

// The default server, then each URL of the offer's servers in order (with
// that server's user name and credential); URLs we can't use are left out.
std::vector<IceServerUrl> rtc_ice_servers(const std::vector<messages::rendezvous::IceServer>& offered);

// "0.0.0.0:0" and "[::]:0"; in test mode with QUELT_TEST_RTC_PORT set,
// "0.0.0.0:" followed by its text.
std::vector<std::string> rtc_bind_addresses();

// Video over RTP is off only when QUELT_REMOTE_RTP is exactly "0".
bool remote_rtp_enabled();

// Registers transport-wide feedback and its header extension on the engine
// and makes the peer's target cell (5,000,000 at first). The chain itself
// (congestion control with QueltEstimator, pacer, NACK, reports and the
// keyframe-request forwarder) is the fixed table of chain.h.
Result<RemoteBitrateCell> remote_interceptors(MediaEngine& engine);

// Track n: "quelt-display-n", "quelt-video-n", "display n", with an SSRC
// and an RTX SSRC from the system's secure random source.
Result<TrackSpec> remote_track_spec(size_t n);

}  // namespace quelt::rtc
