#include "video/lossless_crops.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "base/thread_name.h"
#include "messages/stream_header.h"
#include "video/video_services.h"

namespace quelt {

namespace {

bool same_size(const LosslessPicture& a, const LosslessPicture& b) {
  return a.width == b.width && a.height == b.height;
}

bool well_formed(const LosslessPicture& p) {
  return p.width > 0 && p.height > 0 && p.width <= (uint64_t{1} << 20) && p.height <= (uint64_t{1} << 20) &&
         p.pixels.size() >= p.width * p.height * 4;
}

}  // namespace

std::optional<PixelRect> lossless_diff_rect(const LosslessPicture* previous, const LosslessPicture& next) {
  if (!previous || !same_size(*previous, next)) return PixelRect{0, 0, next.width, next.height};
  if (!well_formed(*previous) || !well_formed(next)) return std::nullopt;
  const uint64_t w = next.width, h = next.height, row = w * 4;
  const uint8_t* a = previous->pixels.data();
  const uint8_t* b = next.pixels.data();
  auto row_differs = [&](uint64_t y) { return std::memcmp(a + y * row, b + y * row, row) != 0; };
  uint64_t top = 0;
  while (top < h && !row_differs(top)) ++top;
  if (top == h) return std::nullopt;
  uint64_t bottom = h - 1;
  while (bottom > top && !row_differs(bottom)) --bottom;
  auto pixel_differs = [&](uint64_t y, uint64_t x) {
    const uint8_t* p = a + y * row + x * 4;
    const uint8_t* q = b + y * row + x * 4;
    return p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
  };
  uint64_t left = w, right = 0;
  for (uint64_t y = top; y <= bottom; ++y) {
    if (!row_differs(y)) continue;
    for (uint64_t x = 0; x < left; ++x) {
      if (pixel_differs(y, x)) {
        left = x;
        break;
      }
    }
    for (uint64_t x = w; x-- > right;) {
      if (pixel_differs(y, x)) {
        right = x;
        break;
      }
    }
  }
  if (right < left) return std::nullopt;
  return PixelRect{left, top, right - left + 1, bottom - top + 1};
}

void lossless_slot_set_display(LosslessSlot& slot, uint32_t display_id) {
  if (slot.display_id == display_id) return;
  slot = LosslessSlot{};
  slot.display_id = display_id;
}

std::optional<LosslessCrop> lossless_slot_poll(LosslessSlot& slot, uint64_t frame_count, VideoSource& backend,
                                               uint8_t stream, LosslessClock::time_point now) {
  if (slot.frame_key != frame_count) {
    LosslessPicturePtr fresh = backend.lossless_source(stream);
    if (!fresh) return std::nullopt;
    slot.frame_key = frame_count;
    const bool changed =
        !slot.latest || !same_size(*slot.latest, *fresh) || lossless_diff_rect(slot.latest.get(), *fresh).has_value();
    if (changed) {
      slot.changed_at = now;
      slot.done = false;
    }
    slot.latest = std::move(fresh);
  }
  if (!slot.latest || slot.done || !slot.changed_at) return std::nullopt;
  if (now - *slot.changed_at < kLosslessStill) return std::nullopt;
  if (slot.sent_at && now - *slot.sent_at < kLosslessSpacing) return std::nullopt;
  auto rect = lossless_diff_rect(slot.sent.get(), *slot.latest);
  if (!rect) return std::nullopt;
  slot.sent_at = now;
  return LosslessCrop{slot.latest, *rect};
}

std::vector<uint8_t> lossless_message(const LosslessHeader& h, std::span<const uint8_t> png) {
  const messages::PatchHeader header{h.stream, h.rect.x, h.rect.y, h.rect.w, h.rect.h, h.fw, h.fh, h.capture_us};
  std::vector<uint8_t> out = messages::stream_head(messages::StreamKind::kPatch, json::to_json(header));
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

void LosslessTask::tick(LosslessClock::time_point now) {
  if (!args_.video || sharp_get(*args_.video, args_.viewer) != 1) {
    slots_.clear();
    return;
  }
  if (args_.reset && args_.reset->exchange(false)) {
    for (auto& s : slots_) s.sent.reset();
  }
  VideoSource& backend = *args_.backend;
  const auto displays = backend.selected_displays();
  // Stream positions are 8-bit on the wire.
  slots_.resize(std::min<size_t>(displays.size(), 255));
  for (size_t i = 0; i < slots_.size(); ++i) {
    LosslessSlot& slot = slots_[i];
    const auto stream = static_cast<uint8_t>(i);
    lossless_slot_set_display(slot, displays[i].id);
    auto count = backend.frame_count(stream);
    if (!count) continue;
    auto crop = lossless_slot_poll(slot, *count, backend, stream, now);
    if (!crop) continue;
    auto png = png_encode_crop(*crop->picture, crop->rect);
    if (!png.ok()) continue;
    if (png->size() > kLosslessPngLimit) {
      spdlog::info("lossless refresh: stream {} crop {}x{} is {} bytes as PNG, over the limit; not sent", i,
                   crop->rect.w, crop->rect.h, png->size());
      slot.sent.reset();
      slot.done = true;
      continue;
    }
    LosslessHeader header{stream, crop->rect, crop->picture->width, crop->picture->height, crop->picture->capture_us};
    auto sent = args_.sink->send_one_way(lossless_message(header, *png));
    if (!sent.ok()) {
      spdlog::debug("lossless refresh: {}", sent.message());
      slot.sent.reset();
      continue;
    }
    slot.sent = crop->picture;
  }
}

LosslessRunner::LosslessRunner(LosslessTaskArgs args)
    : thread_([args = std::move(args)](std::stop_token stop) mutable {
        set_thread_name("quelt-lossless");
        auto sink = args.sink;
        LosslessTask task(std::move(args));
        std::mutex mu;
        std::condition_variable_any cv;
        auto next = LosslessClock::now();
        while (!stop.stop_requested() && !sink->closed()) {
          task.tick(LosslessClock::now());
          // Ticks that fell while this one ran are skipped, not caught up.
          const auto now = LosslessClock::now();
          do next += kLosslessTick;
          while (next <= now);
          std::unique_lock lock(mu);
          cv.wait_until(lock, stop, next, [] { return false; });
        }
      }) {}

LosslessRunner::~LosslessRunner() { thread_.request_stop(); }

}  // namespace quelt
