// RTCP (RFC 3550, 4585, 5104): the compound packets a browser sends us read
// into records with every length checked, and the ones we send written.
// Read: sender and receiver reports, generic NACK, PLI, FIR and
// transport-wide feedback (twcc.h); SDES, BYE, APP and REMB are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "rtc/twcc.h"

namespace quelt::rtc {

inline constexpr uint8_t kRtcpSr = 200, kRtcpRr = 201, kRtcpSdes = 202, kRtcpBye = 203, kRtcpRtpfb = 205,
                         kRtcpPsfb = 206;

struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fraction_lost = 0;  // of 256
  int32_t cumulative_lost = 0;
  uint32_t highest_sequence = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;
  uint32_t delay_since_last_sr = 0;
  bool operator==(const ReportBlock&) const = default;
};

struct SenderReport {
  uint32_t ssrc = 0;
  uint64_t ntp = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t packets = 0;
  uint32_t octets = 0;
  std::vector<ReportBlock> blocks;
  bool operator==(const SenderReport&) const = default;
};

struct ReceiverReport {
  uint32_t ssrc = 0;
  std::vector<ReportBlock> blocks;
  bool operator==(const ReceiverReport&) const = default;
};

struct Nack {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  std::vector<uint16_t> lost;  // in the order the packet lists them
  bool operator==(const Nack&) const = default;
};

struct Pli {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  bool operator==(const Pli&) const = default;
};

struct FirEntry {
  uint32_t ssrc = 0;
  uint8_t sequence = 0;
  bool operator==(const FirEntry&) const = default;
};
struct Fir {
  uint32_t sender_ssrc = 0;
  std::vector<FirEntry> entries;
  bool operator==(const Fir&) const = default;
};

using RtcpItem = std::variant<SenderReport, ReceiverReport, Nack, Pli, Fir, TransportFeedback>;

// Every packet of a compound RTCP packet (after SRTCP); nothing when any
// header or length is wrong. Packet kinds we don't use are left out.
std::optional<std::vector<RtcpItem>> rtcp_read(std::span<const uint8_t> compound);

// Whether a packet on the bundled transport is RTCP (RFC 5761: packet
// types 192 to 223 in the second byte).
inline bool rtcp_is(std::span<const uint8_t> packet) {
  return packet.size() >= 2 && packet[1] >= 192 && packet[1] <= 223;
}

// Writers: each appends one RTCP packet.
void rtcp_write_sr(std::vector<uint8_t>& out, const SenderReport& sr);
void rtcp_write_rr(std::vector<uint8_t>& out, const ReceiverReport& rr);
void rtcp_write_sdes_cname(std::vector<uint8_t>& out, uint32_t ssrc, std::string_view cname);
void rtcp_write_nack(std::vector<uint8_t>& out, const Nack& nack);
void rtcp_write_pli(std::vector<uint8_t>& out, const Pli& pli);
void rtcp_write_fir(std::vector<uint8_t>& out, const Fir& fir);
void rtcp_write_remb(std::vector<uint8_t>& out, uint32_t sender_ssrc, uint64_t bitrate, uint32_t media_ssrc);

}  // namespace quelt::rtc
