#include "viewer/decode.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "base/thread_name.h"
#include "codec/blank_keyframe.h"
#include "codec/h264_decoder.h"

namespace quelt::viewer {
namespace {

std::atomic<uint64_t> g_picture_ids{0};

constexpr const char* kNoHevc = "no HEVC decoder (this build has none)";

}  // namespace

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

void PicturePool::keep(std::shared_ptr<Picture> picture) {
  kept_[next_] = std::move(picture);
  next_ = (next_ + 1) % kKept;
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

void DecoderSlot::prepare(uint32_t width, uint32_t height) {
  if (h264_) return;
  if (prepared_.valid() && prepared_width_ == width && prepared_height_ == height) return;
  // A preparation for another size (the one a host sent last time) hands its
  // decoder on: made again for this size on the same thread, never waited
  // for here.
  prepared_ = std::async(std::launch::async, [earlier = std::move(prepared_), width, height]() mutable {
    set_thread_name("quelt-vprepare");
    Prepared p;
    if (earlier.valid()) p.decoder = earlier.get().decoder;
    if (!p.decoder) {
      auto made = H264Decoder::create();
      if (!made) return p;
      p.decoder = std::move(*made);
    }
    // A failure here only means the first keyframe pays as before.
    if (auto got = p.decoder->decode_view(h264_blank_keyframe(width, height)); got && *got) {
      p.picture = std::make_shared<Picture>();
      p.picture->width = static_cast<uint32_t>((**got).width);
      p.picture->height = static_cast<uint32_t>((**got).height);
      p.picture->bgra.resize(static_cast<size_t>(p.picture->width) * p.picture->height * 4);
    }
    return p;
  });
  prepared_width_ = width;
  prepared_height_ = height;
}

namespace {

constexpr size_t kSizesKept = 32;

struct SeenSizes {
  std::mutex mu;
  std::deque<std::pair<std::string, StreamSize>> newest_first;
};

SeenSizes& seen_sizes() {
  static SeenSizes seen;
  return seen;
}

}  // namespace

void remember_stream_size(const std::string& host_address, StreamSize size) {
  SeenSizes& seen = seen_sizes();
  std::lock_guard lock(seen.mu);
  auto& list = seen.newest_first;
  std::erase_if(list, [&](const auto& e) { return e.first == host_address; });
  list.emplace_front(host_address, size);
  if (list.size() > kSizesKept) list.pop_back();
}

std::optional<StreamSize> stream_size_last_seen(const std::string& host_address) {
  SeenSizes& seen = seen_sizes();
  std::lock_guard lock(seen.mu);
  for (const auto& [address, size] : seen.newest_first) {
    if (address == host_address) return size;
  }
  return std::nullopt;
}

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
    if (!h264_ && prepared_.valid()) {
      Prepared p = prepared_.get();
      h264_ = std::move(p.decoder);
      if (p.picture) pool_.keep(std::move(p.picture));
      broken_ = false;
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
    // A lost picture the next one referred to: the keyframe asked for
    // mends it within a moment, so it is news rather than a fault.
    spdlog::info("viewer: a picture couldn't be decoded ({}); waiting for a keyframe", got.message());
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
  return std::string("decodes on no decoder (") + kNoHevc + ")\n" + "decoders []\n" + "HEVC Main: " + kNoHevc + "\n" +
         "HEVC 4:2:2: " + kNoHevc;
}

RemoteDisplay remote_display_of(const messages::DisplayEntry& e) {
  RemoteDisplay d;
  d.id = e.id;
  d.width = static_cast<uint32_t>(e.width);
  d.height = static_cast<uint32_t>(e.height);
  d.x = e.x;
  d.y = e.y;
  d.points_width = e.points_width;
  d.points_height = e.points_height;
  return d;
}

}  // namespace quelt::viewer
