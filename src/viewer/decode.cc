#include "viewer/decode.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "codec/h264_decoder.h"

namespace quelt::viewer {
namespace {

std::atomic<uint64_t> g_picture_ids{0};

constexpr const char* kNoHevc = "no HEVC decoder (this build has none)";

inline uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void i420_to_bgra(const uint8_t* yp, int y_stride, const uint8_t* up, const uint8_t* vp, int uv_stride,
                  uint32_t width, uint32_t height, uint8_t* out) {
  // 16.16 fixed point of 1.164, 1.596, 0.392, 0.813 and 2.017, looked up per
  // sample value; each chroma pair's terms serve both of its pixels.
  struct Tables {
    int y[256], bu[256], gu[256], gv[256], rv[256];
  };
  static const Tables t = [] {
    constexpr int kY = 76284, kRV = 104595, kGU = 25690, kGV = 53281, kBU = 132186;
    constexpr int kHalf = 1 << 15;
    Tables t{};
    for (int i = 0; i < 256; ++i) {
      t.y[i] = kY * (i - 16) + kHalf;
      t.bu[i] = kBU * (i - 128);
      t.gu[i] = kGU * (i - 128);
      t.gv[i] = kGV * (i - 128);
      t.rv[i] = kRV * (i - 128);
    }
    return t;
  }();
  auto put = [](uint8_t* o, int d, int b, int g, int r) {
    o[0] = clamp8((d + b) >> 16);
    o[1] = clamp8((d - g) >> 16);
    o[2] = clamp8((d + r) >> 16);
    o[3] = 255;
  };
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* y = yp + static_cast<size_t>(row) * y_stride;
    const uint8_t* u = up + static_cast<size_t>(row / 2) * uv_stride;
    const uint8_t* v = vp + static_cast<size_t>(row / 2) * uv_stride;
    uint8_t* o = out + static_cast<size_t>(row) * width * 4;
    uint32_t col = 0;
    for (; col + 1 < width; col += 2, o += 8) {
      const int b = t.bu[u[col / 2]], g = t.gu[u[col / 2]] + t.gv[v[col / 2]], r = t.rv[v[col / 2]];
      put(o, t.y[y[col]], b, g, r);
      put(o + 4, t.y[y[col + 1]], b, g, r);
    }
    if (col < width) {
      put(o, t.y[y[col]], t.bu[u[col / 2]], t.gu[u[col / 2]] + t.gv[v[col / 2]], t.rv[v[col / 2]]);
    }
  }
}

Result<std::optional<PictureRef>> h264_decode(H264Decoder& decoder, ByteView au) {
  auto got = decoder.decode_view(au);
  if (!got) return got.error();
  if (!*got) return std::optional<PictureRef>{};
  const I420View& v = **got;
  auto pic = std::make_shared<Picture>();
  pic->width = static_cast<uint32_t>(v.width);
  pic->height = static_cast<uint32_t>(v.height);
  pic->bgra.resize(static_cast<size_t>(pic->width) * pic->height * 4);
  i420_to_bgra(v.y, v.y_stride, v.u, v.v, v.uv_stride, pic->width, pic->height, pic->bgra.data());
  pic->id = ++g_picture_ids;
  return std::optional<PictureRef>{std::move(pic)};
}

DecoderSlot::DecoderSlot() = default;
DecoderSlot::~DecoderSlot() = default;
DecoderSlot::DecoderSlot(DecoderSlot&&) noexcept = default;
DecoderSlot& DecoderSlot::operator=(DecoderSlot&&) noexcept = default;

void DecoderSlot::drop_if_broken() {
  if (!broken_) return;
  h264_.reset();
  broken_ = false;
}

DecoderSlot::Outcome DecoderSlot::decode(const DeliveredFrame& frame) {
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
  auto got = h264_decode(*h264_, frame.data);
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
