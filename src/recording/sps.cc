#include "recording/sps.h"

#include <optional>
#include <vector>

namespace quelt {

namespace {

// Most significant bit first; every read fails once the bits run out.
class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  std::optional<uint32_t> bit() {
    if (pos_ >= bytes_.size() * 8) return std::nullopt;
    uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return b;
  }
  bool skip(size_t n) {
    if (pos_ + n > bytes_.size() * 8) return false;
    pos_ += n;
    return true;
  }
  void seek(size_t bit_pos) { pos_ = bit_pos; }

  std::optional<uint32_t> ue() {
    int zeros = 0;
    for (;;) {
      auto b = bit();
      if (!b) return std::nullopt;
      if (*b) break;
      if (++zeros >= 32) return std::nullopt;
    }
    uint64_t value = 0;
    for (int i = 0; i < zeros; ++i) {
      auto b = bit();
      if (!b) return std::nullopt;
      value = (value << 1) | *b;
    }
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + value);
  }
  std::optional<int64_t> se() {
    auto k = ue();
    if (!k) return std::nullopt;
    if (*k & 1) return static_cast<int64_t>((uint64_t{*k} + 1) / 2);
    return -static_cast<int64_t>(*k / 2);
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

std::vector<uint8_t> unescape(std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  out.reserve(payload.size());
  int zeros = 0;
  for (uint8_t b : payload) {
    if (b == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

bool high_profile(uint32_t profile) {
  switch (profile) {
    case 44:
    case 83:
    case 86:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 134:
    case 135:
    case 138:
    case 139:
    case 244: return true;
    default: return false;
  }
}

bool skip_scaling_list(BitReader& r, int entries) {
  int64_t last = 8, next = 8;
  for (int j = 0; j < entries; ++j) {
    if (next != 0) {
      auto delta = r.se();
      if (!delta) return false;
      next = ((last + *delta) % 256 + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return true;
}

std::optional<PictureSize> parse(std::span<const uint8_t> sps) {
  if (sps.empty()) return std::nullopt;
  std::vector<uint8_t> rbsp = unescape(sps.subspan(1));
  if (rbsp.size() < 4) return std::nullopt;
  const uint32_t profile = rbsp[0];
  BitReader r(rbsp);
  r.seek(24);
  if (!r.ue()) return std::nullopt;  // seq_parameter_set_id
  uint32_t chroma_format = 1;
  if (high_profile(profile)) {
    auto cf = r.ue();
    if (!cf) return std::nullopt;
    chroma_format = *cf;
    if (chroma_format == 3 && !r.skip(1)) return std::nullopt;
    if (!r.ue() || !r.ue() || !r.skip(1)) return std::nullopt;  // bit depths, transform bypass
    auto matrices = r.bit();
    if (!matrices) return std::nullopt;
    if (*matrices) {
      const int lists = chroma_format == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        auto present = r.bit();
        if (!present) return std::nullopt;
        if (*present && !skip_scaling_list(r, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }
  if (!r.ue()) return std::nullopt;  // log2_max_frame_num_minus4
  auto poc_type = r.ue();
  if (!poc_type) return std::nullopt;
  if (*poc_type == 0) {
    if (!r.ue()) return std::nullopt;
  } else if (*poc_type == 1) {
    if (!r.skip(1) || !r.se() || !r.se()) return std::nullopt;
    auto count = r.ue();
    if (!count) return std::nullopt;
    for (uint32_t i = 0; i < *count; ++i)
      if (!r.se()) return std::nullopt;
  }
  if (!r.ue() || !r.skip(1)) return std::nullopt;  // max_num_ref_frames, gaps allowed
  auto width_mbs = r.ue();
  auto height_units = r.ue();
  auto frame_mbs_only = r.bit();
  if (!width_mbs || !height_units || !frame_mbs_only) return std::nullopt;
  if (!*frame_mbs_only && !r.skip(1)) return std::nullopt;
  if (!r.skip(1)) return std::nullopt;  // direct_8x8_inference_flag
  uint32_t width = (*width_mbs + 1) * 16;
  uint32_t height = (*height_units + 1) * 16 * (2 - *frame_mbs_only);
  auto cropping = r.bit();
  if (!cropping) return std::nullopt;
  if (*cropping) {
    auto left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
    if (!left || !right || !top || !bottom) return std::nullopt;
    const uint64_t unit_x = (chroma_format == 1 || chroma_format == 2) ? 2 : 1;
    const uint64_t unit_y = (chroma_format == 1 ? 2 : 1) * (2 - *frame_mbs_only);
    const uint64_t crop_x = (uint64_t{*left} + *right) * unit_x;
    const uint64_t crop_y = (uint64_t{*top} + *bottom) * unit_y;
    if (crop_x > width || crop_y > height) return std::nullopt;
    width -= static_cast<uint32_t>(crop_x);
    height -= static_cast<uint32_t>(crop_y);
  }
  return PictureSize{width, height};
}

}  // namespace

PictureSize h264_sps_picture_size(std::span<const uint8_t> sps) { return parse(sps).value_or(PictureSize{}); }

}  // namespace quelt
