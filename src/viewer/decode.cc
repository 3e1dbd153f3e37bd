#include "viewer/decode.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "codec/h264_decoder.h"

namespace quelt::viewer {
namespace {

std::atomic<uint64_t> g_picture_ids{0};

constexpr const char* kNoHevc = "no HEVC decoder (this build has none)";

// Exp-Golomb and plain bits, most significant first, as an RBSP.
class BitWriter {
 public:
  void bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    bits(0, len);
    for (int i = len; i >= 0; --i) bit(static_cast<uint32_t>((x >> i) & 1));
  }
  void trailing() {
    bit(1);
    while (fill_ != 0) bit(0);
  }
  // The NAL unit with its start code, its header and emulation prevention.
  void nal_to(std::vector<uint8_t>& out, uint8_t header) const {
    out.insert(out.end(), {0, 0, 0, 1, header});
    int zeros = 0;
    for (uint8_t b : bytes_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
  }

 private:
  void bit(uint32_t b) {
    if (fill_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> fill_);
    fill_ = (fill_ + 1) % 8;
  }
  std::vector<uint8_t> bytes_;
  int fill_ = 0;
};

}  // namespace

std::vector<uint8_t> h264_blank_keyframe(uint32_t width, uint32_t height) {
  width = std::max<uint32_t>(2, width + (width & 1));
  height = std::max<uint32_t>(2, height + (height & 1));
  const uint32_t mbs_wide = (width + 15) / 16, mbs_high = (height + 15) / 16;
  std::vector<uint8_t> out;
  BitWriter sps;
  sps.bits(66, 8);     // Baseline
  sps.bits(0xC0, 8);   // constrained
  sps.bits(51, 8);     // level 5.1: any size a display has
  sps.ue(0);           // sps id
  sps.ue(0);           // log2_max_frame_num - 4
  sps.ue(2);           // picture order from the frame number
  sps.ue(1);           // one reference frame
  sps.bits(0, 1);      // no gaps in frame numbers
  sps.ue(mbs_wide - 1);
  sps.ue(mbs_high - 1);
  sps.bits(1, 1);      // frames only
  sps.bits(1, 1);      // direct 8x8 inference
  const uint32_t crop_right = (mbs_wide * 16 - width) / 2, crop_bottom = (mbs_high * 16 - height) / 2;
  sps.bits(crop_right || crop_bottom ? 1 : 0, 1);
  if (crop_right || crop_bottom) {
    sps.ue(0);
    sps.ue(crop_right);
    sps.ue(0);
    sps.ue(crop_bottom);
  }
  sps.bits(0, 1);  // no VUI
  sps.trailing();
  sps.nal_to(out, 0x67);
  BitWriter pps;
  pps.ue(0);        // pps id
  pps.ue(0);        // sps id
  pps.bits(0, 1);   // CAVLC
  pps.bits(0, 1);   // no field order
  pps.ue(0);        // one slice group
  pps.ue(0);        // refs l0
  pps.ue(0);        // refs l1
  pps.bits(0, 3);   // no weighted prediction
  pps.ue(0);        // QP 26 (se 0)
  pps.ue(0);        // QS 26 (se 0)
  pps.ue(0);        // chroma QP offset 0 (se 0)
  pps.bits(0, 3);   // no deblocking control, no constrained intra, no redundant count
  pps.trailing();
  pps.nal_to(out, 0x68);
  BitWriter idr;
  idr.ue(0);        // first macroblock
  idr.ue(7);        // I slice, all of them
  idr.ue(0);        // pps id
  idr.bits(0, 4);   // frame number
  idr.ue(0);        // IDR id
  idr.bits(0, 2);   // keep prior pictures' output, not long-term
  idr.ue(0);        // QP delta 0 (se 0)
  // Each macroblock: I_16x16 with DC prediction and nothing coded (mb_type
  // 3), chroma DC prediction, QP delta 0, an empty luma DC block.
  for (uint32_t i = 0; i < mbs_wide * mbs_high; ++i) idr.bits(0x27, 8);
  idr.trailing();
  idr.nal_to(out, 0x65);
  return out;
}

std::shared_ptr<Picture> PicturePool::take(uint32_t width, uint32_t height) {
  std::shared_ptr<Picture> pic;
  for (auto& kept : kept_) {
    if (kept && kept.use_count() == 1) {
      // Whoever held it last let go with a release; see its reads finished.
      std::atomic_thread_fence(std::memory_order_acquire);
      pic = kept;
      break;
    }
  }
  if (!pic) {
    pic = std::make_shared<Picture>();
    kept_[next_] = pic;  // an older picture still held elsewhere simply leaves the pool
    next_ = (next_ + 1) % kKept;
  }
  pic->width = width;
  pic->height = height;
  pic->bgra.resize(static_cast<size_t>(width) * height * 4);
  pic->id = ++g_picture_ids;
  return pic;
}

Result<std::optional<PictureRef>> h264_decode(H264Decoder& decoder, ByteView au, PicturePool* pool) {
  auto got = decoder.decode_view(au);
  if (!got) return got.error();
  if (!*got) return std::optional<PictureRef>{};
  const I420View& v = **got;
  const auto width = static_cast<uint32_t>(v.width), height = static_cast<uint32_t>(v.height);
  std::shared_ptr<Picture> pic;
  if (pool) {
    pic = pool->take(width, height);
  } else {
    pic = std::make_shared<Picture>();
    pic->width = width;
    pic->height = height;
    pic->bgra.resize(static_cast<size_t>(width) * height * 4);
    pic->id = ++g_picture_ids;
  }
  i420_to_bgra(v.y, v.y_stride, v.u, v.v, v.uv_stride, width, height, pic->bgra.data());
  return std::optional<PictureRef>{std::move(pic)};
}

DecoderSlot::DecoderSlot() = default;
DecoderSlot::~DecoderSlot() = default;
DecoderSlot::DecoderSlot(DecoderSlot&&) noexcept = default;
DecoderSlot& DecoderSlot::operator=(DecoderSlot&&) noexcept = default;

void DecoderSlot::drop_if_broken() {
  settle();
  if (!broken_) return;
  h264_.reset();
  broken_ = false;
}

void DecoderSlot::prepare(uint32_t width, uint32_t height) {
  if (h264_ || preparing_.valid() || width == 0 || height == 0) return;
  preparing_ = std::async(std::launch::async, [width, height] {
    Prepared p;
    auto made = H264Decoder::create();
    if (!made) return p;
    p.h264 = std::move(*made);
    // The blank picture goes through the pool like any picture: its buffer
    // is the one the first real picture takes.
    const auto key = h264_blank_keyframe(width, height);
    auto got = h264_decode(*p.h264, ByteView(key.data(), key.size()), &p.pool);
    if (!got || !*got) spdlog::debug("viewer: the decoder couldn't be warmed at {}x{}", width, height);
    return p;
  });
}

void DecoderSlot::settle() {
  if (!preparing_.valid()) return;
  Prepared p = preparing_.get();
  if (h264_ || !p.h264) return;
  h264_ = std::move(p.h264);
  pool_ = std::move(p.pool);
  broken_ = false;
}

DecoderSlot::Outcome DecoderSlot::decode(const DeliveredFrame& frame) {
  settle();
  if (frame.keyframe) {
    if (frame.hevc) {
      h264_.reset();
      broken_ = false;
      spdlog::warn("viewer: no decoder: {}", kNoHevc);
      return {};
    }
    if (!h264_) {
      auto made = H264Decoder::create();
      if (!made) {
        spdlog::warn("viewer: no decoder: no H.264 decoder: {}", made.message());
        return {};
      }
      h264_ = std::move(*made);
      broken_ = false;
    }
  }
  // A delta frame before any keyframe, or one of a stream we can't decode.
  if (!h264_ || frame.hevc) return {};
  auto got = h264_decode(*h264_, frame.data, &pool_);
  if (!got) {
    spdlog::warn("viewer: {}", got.message());
    broken_ = true;
    return {};
  }
  Outcome out;
  out.decoded = true;
  if (*got) out.picture = std::move(**got);
  return out;
}

std::optional<double> latency_sample_ms(int64_t since_start_us, int64_t offset_us, uint64_t frame_timestamp_us) {
  const double ms =
      (static_cast<double>(since_start_us) + static_cast<double>(offset_us) - static_cast<double>(frame_timestamp_us)) /
      1000.0;
  if (ms < 0 || ms >= 5000) return std::nullopt;
  return ms;
}

std::string hevc_decode_report() {
  return std::string("decodes on no decoder (") + kNoHevc + ")\n" + "decoders []\n" + "HEVC Main: " + kNoHevc +
         "\n" + "HEVC 4:2:2: " + kNoHevc;
}

RemoteDisplay parse_remote_display(const nlohmann::ordered_json& e) {
  auto u32 = [&](const char* key) -> uint32_t {
    auto it = e.find(key);
    if (it == e.end()) return 0;
    if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint32_t>(it->get<int64_t>());
    return 0;
  };
  auto f64 = [&](const char* key) -> double {
    auto it = e.find(key);
    return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  RemoteDisplay d;
  if (!e.is_object()) return d;
  d.id = u32("id");
  d.width = u32("width");
  d.height = u32("height");
  d.x = f64("x");
  d.y = f64("y");
  d.points_width = f64("points_width");
  d.points_height = f64("points_height");
  return d;
}

}  // namespace quelt::viewer
