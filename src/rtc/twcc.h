// Transport-wide congestion control feedback
// (draft-holmer-rmcat-transport-wide-cc-extensions-01): the RTCP packet a
// browser sends every ~100 ms saying which of our transport-wide sequence
// numbers arrived and when. Read with every length checked, and written
// (the receiving side's form, used by tests and the fuzz target).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quelt::rtc {

// More statuses than this in one feedback is not what any browser sends; the
// packet is refused instead of being expanded.
inline constexpr size_t kTwccMaxStatuses = 8192;

struct TwccStatus {
  uint16_t sequence = 0;
  bool received = false;
  int64_t arrival_us = 0;  // on the receiver's clock, when received
  bool operator==(const TwccStatus&) const = default;
};

struct TransportFeedback {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  uint16_t base_sequence = 0;
  uint8_t feedback_count = 0;
  int64_t reference_us = 0;          // the 24-bit reference time in 64 ms units, as microseconds
  std::vector<TwccStatus> statuses;  // base_sequence onwards, one per status
  bool operator==(const TransportFeedback&) const = default;
};

// The feedback message's body after the common RTCP header (FMT 15, PT 205):
// from the sender SSRC to the end, padding removed.
std::optional<TransportFeedback> twcc_read_body(std::span<const uint8_t> body);

// Writes a whole RTCP packet. Arrival times are rounded to 250 µs steps from
// the reference time (whole 64 ms units below the first arrival).
void twcc_write(std::vector<uint8_t>& out, uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t feedback_count,
                std::span<const TwccStatus> statuses);

}  // namespace quelt::rtc
