#include "codec/blank_keyframe.h"

namespace quelt {
namespace {

class BitWriter {
 public:
  void bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void bit(uint32_t b) {
    cur_ = static_cast<uint8_t>((cur_ << 1) | (b & 1));
    if (++n_ == 8) {
      out_.push_back(cur_);
      cur_ = 0;
      n_ = 0;
    }
  }
  // Exp-Golomb, unsigned.
  void ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    bits(0, len);
    for (int i = len; i >= 0; --i) bit(static_cast<uint32_t>((x >> i) & 1));
  }
  void se_zero() { bit(1); }
  // rbsp_trailing_bits: a one, then zeros to the byte.
  std::vector<uint8_t> finish() {
    bit(1);
    while (n_ != 0) bit(0);
    return std::move(out_);
  }

 private:
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

// Start code, NAL header, payload with emulation prevention.
void put_nal(std::vector<uint8_t>& out, uint8_t header, const std::vector<uint8_t>& rbsp) {
  out.insert(out.end(), {0, 0, 0, 1, header});
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

// The smallest level that holds the picture (MaxFS) at the frame rate
// (MaxMBPS), in macroblocks: the one an encoder of our own picks, and a
// decoder sizes its reference buffers by it.
uint8_t level_for(uint32_t mbs, uint64_t mbs_per_second) {
  struct Row {
    uint32_t max_mbps, max_fs;
    uint8_t level;
  };
  // clang-format off
  static constexpr Row kLevels[] = {
      {1485, 99, 10},      {3000, 396, 11},     {6000, 396, 12},     {11880, 396, 13},
      {11880, 396, 20},    {19800, 792, 21},    {20250, 1620, 22},   {40500, 1620, 30},
      {108000, 3600, 31},  {216000, 5120, 32},  {245760, 8192, 40},  {522240, 8704, 42},
      {589824, 22080, 50}, {983040, 36864, 51}, {2073600, 36864, 52},
  };
  // clang-format on
  for (const Row& r : kLevels) {
    if (mbs <= r.max_fs && mbs_per_second <= r.max_mbps) return r.level;
  }
  return 52;
}

constexpr int kLog2MaxFrameNum = 15, kLog2MaxPocLsb = 16;

}  // namespace

std::vector<uint8_t> h264_blank_keyframe(uint32_t width, uint32_t height, uint32_t fps) {
  if (width == 0 || height == 0 || width > 8192 || height > 8192) return {};
  width += width & 1;
  height += height & 1;
  const uint32_t mbw = (width + 15) / 16, mbh = (height + 15) / 16;
  std::vector<uint8_t> out;

  BitWriter sps;
  sps.bits(66, 8);    // baseline
  sps.bits(0xC0, 8);  // constraint_set0 and 1: constrained baseline
  sps.bits(level_for(mbw * mbh, uint64_t{mbw} * mbh * fps), 8);
  sps.ue(0);  // seq_parameter_set_id
  sps.ue(kLog2MaxFrameNum - 4);
  sps.ue(0);  // pic_order_cnt_type
  sps.ue(kLog2MaxPocLsb - 4);
  sps.ue(1);   // max_num_ref_frames
  sps.bit(0);  // gaps_in_frame_num_value_allowed_flag
  sps.ue(mbw - 1);
  sps.ue(mbh - 1);
  sps.bit(1);  // frame_mbs_only_flag
  sps.bit(1);  // direct_8x8_inference_flag
  const uint32_t crop_right = (mbw * 16 - width) / 2, crop_bottom = (mbh * 16 - height) / 2;
  sps.bit(crop_right || crop_bottom ? 1 : 0);
  if (crop_right || crop_bottom) {
    sps.ue(0);
    sps.ue(crop_right);
    sps.ue(0);
    sps.ue(crop_bottom);
  }
  sps.bit(0);  // vui_parameters_present_flag
  put_nal(out, 0x67, sps.finish());

  BitWriter pps;
  pps.ue(0);       // pic_parameter_set_id
  pps.ue(0);       // seq_parameter_set_id
  pps.bit(0);      // CAVLC
  pps.bit(0);      // bottom_field_pic_order_in_frame_present_flag
  pps.ue(0);       // num_slice_groups_minus1
  pps.ue(0);       // num_ref_idx_l0_default_active_minus1
  pps.ue(0);       // num_ref_idx_l1_default_active_minus1
  pps.bit(0);      // weighted_pred_flag
  pps.bits(0, 2);  // weighted_bipred_idc
  pps.se_zero();   // pic_init_qp_minus26
  pps.se_zero();   // pic_init_qs_minus26
  pps.se_zero();   // chroma_qp_index_offset
  pps.bit(1);      // deblocking_filter_control_present_flag
  pps.bit(0);      // constrained_intra_pred_flag
  pps.bit(0);      // redundant_pic_cnt_present_flag
  put_nal(out, 0x68, pps.finish());

  BitWriter slice;
  slice.ue(0);  // first_mb_in_slice
  slice.ue(7);  // I, and every slice of the picture is
  slice.ue(0);  // pic_parameter_set_id
  slice.bits(0, kLog2MaxFrameNum);
  slice.ue(0);  // idr_pic_id
  slice.bits(0, kLog2MaxPocLsb);
  slice.bit(0);     // no_output_of_prior_pics_flag
  slice.bit(0);     // long_term_reference_flag
  slice.se_zero();  // slice_qp_delta
  slice.ue(1);      // disable_deblocking_filter_idc
  // Each macroblock: mb_type I_16x16_2_0_0 (DC, no coded blocks), chroma DC
  // prediction, mb_qp_delta 0, and the luma DC block's coeff_token for no
  // coefficients: 00100 1 1 1, one byte.
  for (uint32_t i = 0; i < mbw * mbh; ++i) slice.bits(0x27, 8);
  put_nal(out, 0x65, slice.finish());
  return out;
}

}  // namespace quelt
