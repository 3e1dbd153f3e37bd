// H.264 Annex B handling: splitting access units into NAL units and making an
// IDR access unit self-contained with the last parameter sets seen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quelt {

inline uint8_t nal_type(std::span<const uint8_t> nal) { return nal.empty() ? 0 : nal[0] & 0x1F; }

inline constexpr uint8_t kNalIdr = 5, kNalSps = 7, kNalPps = 8, kNalAud = 9;

// The NAL units of an access unit, without start codes; empty units are dropped.
std::vector<std::span<const uint8_t>> annexb_split(std::span<const uint8_t> bytes);

struct ParamSetCache {
  std::optional<std::vector<uint8_t>> sps;
  std::optional<std::vector<uint8_t>> pps;
};

void param_set_cache_update(ParamSetCache& cache, std::span<const uint8_t> access_unit);

struct PreparedUnit {
  std::vector<uint8_t> bytes;
  bool is_idr = false;
};

// Updates the cache from the unit, then puts the cached SPS/PPS into an IDR unit that lacks them.
PreparedUnit h264_prepend_param_sets(ParamSetCache& cache, std::vector<uint8_t> access_unit);

}  // namespace quelt
