// What an offer says that a peer acts on: the browser's ICE credentials and
// candidates, its certificate fingerprint and DTLS role, the bundle group,
// and per media section its kind, mid, direction, codecs, header extensions
// and, for data, the SCTP port and message limit. Every value is checked;
// a missing credential or fingerprint makes the offer unusable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "rtc/codecs.h"
#include "rtc/sdp.h"

namespace quelt::rtc {

struct RemoteCandidate {
  std::string foundation;
  uint32_t priority = 0;
  std::string address;  // an IP literal (".local" names are left out)
  uint16_t port = 0;
  std::string type;  // host, srflx, prflx, relay
  bool operator==(const RemoteCandidate&) const = default;
};

enum class Direction { kSendRecv, kSendOnly, kRecvOnly, kInactive };

struct OfferExtension {
  uint8_t id = 0;
  std::string uri;
};

struct OfferSection {
  std::string kind;  // "audio", "video", "application"
  std::string mid;
  uint16_t port = 0;
  std::string protocol;
  std::vector<std::string> formats;
  Direction direction = Direction::kSendRecv;
  bool rtcp_mux = false;
  bool rtcp_rsize = false;
  bool in_bundle = false;
  bool bundle_only = false;      // port 0, yet part of the bundle
  std::vector<RtpCodec> codecs;  // from a=rtpmap, a=fmtp and a=rtcp-fb, in m= line order
  std::vector<OfferExtension> extensions;
  std::optional<uint16_t> sctp_port;
  std::optional<uint64_t> max_message_size;
};

struct Fingerprint {
  std::string algorithm;       // lower case: "sha-256"
  std::vector<uint8_t> bytes;  // the digest
  bool operator==(const Fingerprint&) const = default;
};

enum class DtlsSetup { kActPass, kActive, kPassive };

struct OfferSummary {
  std::string ice_ufrag;
  std::string ice_pwd;
  Fingerprint fingerprint;
  DtlsSetup setup = DtlsSetup::kActPass;
  std::vector<RemoteCandidate> candidates;  // UDP, component 1, no duplicates
  std::vector<std::string> bundle;          // mids of the first BUNDLE group
  std::vector<OfferSection> sections;
};

Result<OfferSummary> offer_read(const SdpDescription& sdp);

// "sha-256 AB:CD:..." as in a=fingerprint.
std::optional<Fingerprint> fingerprint_parse(std::string_view value);
std::string fingerprint_text(const Fingerprint& f);

// One a=candidate value; nothing for other components, TCP, mDNS names or
// anything malformed.
std::optional<RemoteCandidate> candidate_parse(std::string_view value);

}  // namespace quelt::rtc
