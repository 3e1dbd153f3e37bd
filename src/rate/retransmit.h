// Recently sent video frames kept for the viewer's resend requests: bounded
// by size (8 MiB) and age (3 s), resends limited to 128 KiB per second and to
// one per fragment per 250 ms. Pure logic: every operation takes `now`.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "rate/flow.h"

namespace quelt::rate {

inline constexpr uint64_t kRetransmitMaxBytes = 8 * 1024 * 1024;
inline constexpr auto kRetransmitMaxAge = std::chrono::seconds(3);
inline constexpr uint64_t kRetransmitBudget = 128 * 1024;
inline constexpr auto kRetransmitInterval = std::chrono::milliseconds(250);
inline constexpr uint8_t kRetransmitMaxChannel = 3;
// Set in byte 1 of a resent fragment.
inline constexpr uint8_t kResentFlag = 0x08;

using Datagram = std::vector<uint8_t>;

struct StoredFrame {
  std::vector<Datagram> datagrams;
  std::vector<std::optional<Instant>> last_resent;
  Instant stored_at;
  uint8_t channel = 0;
  uint64_t total_bytes = 0;
  uint32_t frame_id = 0;
};

struct RetransmitStore {
  std::deque<StoredFrame> frames;
  std::optional<Instant> budget_window_start;
  uint64_t stored_bytes = 0;
  uint64_t budget = 0;
  uint64_t resent_count = 0;
  uint64_t refused_count = 0;
};

// Takes the frame's datagrams as they were sent, in fragment order.
void retransmit_store_insert(RetransmitStore& store, uint8_t channel, uint32_t frame_id,
                             std::vector<Datagram> datagrams, Instant now);

// Copies of the requested fragments to send now (every fragment for an empty
// list), each marked as resent; nothing when the frame is not stored.
std::optional<std::vector<Datagram>> retransmit_find(RetransmitStore& store, uint8_t channel, uint32_t frame_id,
                                                     std::span<const uint16_t> indices, Instant now);

}  // namespace quelt::rate
