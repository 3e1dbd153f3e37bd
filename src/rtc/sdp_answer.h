// Our answer to a browser's offer, without trickle: what each offered
// section becomes (negotiate) and the answer's text (answer_write). We are
// always the DTLS client (a=setup:active) and send video only: a video
// section gets H.264 matched by profile with the offer's payload types,
// its RTX, the MID, transport-wide sequence and playout-delay extensions and one of our
// tracks; the first data section is accepted; audio, sections past the
// tracks and anything outside the bundle get port 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "rtc/codecs.h"
#include "rtc/rtp.h"
#include "rtc/sdp_offer.h"

namespace quelt::rtc {

// What we answer with for data: the largest message we take.
inline constexpr uint64_t kMaxMessageSize = 262'144;
// A section without a=max-message-size takes 64 KiB (RFC 8841).
inline constexpr uint64_t kDefaultRemoteMaxMessageSize = 65'536;

struct SectionAnswer {
  bool accepted = false;
  std::string kind, mid, protocol;
  std::vector<std::string> formats;  // of the m= line
  Direction direction = Direction::kInactive;
  std::vector<RtpCodec> codecs;  // video: the H.264 entries and their RTX, offer's payload types
  std::vector<OfferExtension> extensions;
  RtpExtensionIds ids;
  bool rtcp_rsize = false;
  std::optional<size_t> track;  // which of our tracks the section carries
  uint16_t sctp_port = 5000;
};

struct Negotiation {
  std::vector<SectionAnswer> sections;
  std::vector<std::string> bundle;  // the accepted mids, the transport's first
  std::optional<size_t> data_section;
  uint16_t remote_sctp_port = 5000;
  uint64_t remote_max_message_size = kDefaultRemoteMaxMessageSize;
};

// `tracks`: how many video sections may carry a track (0 to 4). Fails when
// nothing in the offer can be answered.
Result<Negotiation> negotiate(const OfferSummary& offer, const MediaEngine& engine, size_t tracks);

// The RTX codec whose apt names `payload_type` among a section's codecs.
std::optional<uint8_t> rtx_payload_type(const std::vector<RtpCodec>& codecs, uint8_t payload_type);

struct LocalTrack {
  uint32_t ssrc = 0;
  uint32_t rtx_ssrc = 0;
  std::string stream_id;
  std::string track_id;
};

struct LocalTransport {
  std::string ice_ufrag, ice_pwd;
  Fingerprint fingerprint;
  std::vector<std::string> candidates;  // a=candidate values: "candidate:..."
  uint64_t session_id = 0;
  std::string cname;
};

std::string answer_write(const Negotiation& n, const std::vector<LocalTrack>& tracks, const LocalTransport& local);

// Our own offer, without trickle: one data section (a=setup:actpass, SCTP
// port 5000, our message limit), nothing else.
std::string data_offer_write(const LocalTransport& local);

// What an answer to that offer settles: the DTLS roles (the answer's
// a=setup must be active or passive), the peer's SCTP port and message
// limit. Fails when the answer accepts no data section.
struct DataAnswer {
  bool dtls_client = false;
  Negotiation negotiation;
};
Result<DataAnswer> data_answer_read(const OfferSummary& answer);

}  // namespace quelt::rtc
