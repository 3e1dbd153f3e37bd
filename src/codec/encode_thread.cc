#include "codec/encode_thread.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "base/thread_name.h"
#include "capture/thumbs.h"
#include "codec/png_crop.h"

namespace quelt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool encoder_env_says_software() {
  const char* v = std::getenv("QUELT_ENCODER");
  if (!v || std::strlen(v) != 8) return false;
  static constexpr char kWord[] = "software";
  for (size_t i = 0; i < 8; ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

// Whether hardware encoders exist is asked once per process and provider.
bool hw_available(HwEncoderProvider& p) {
  static std::mutex mu;
  static HwEncoderProvider* asked = nullptr;
  static bool answer = false;
  std::lock_guard lock(mu);
  if (asked != &p) {
    asked = &p;
    answer = p.available();
  }
  return answer;
}

struct Encoder {
  std::unique_ptr<HwEncoder> hw;
  std::unique_ptr<SoftEncoder> soft;
  uint64_t width = 0, height = 0;
  uint32_t made_fps = 0;  // the fps_now it was made for
  uint32_t own_fps = 0;   // its own rate (software caps at 60)
  Clock::time_point created;
  uint32_t applied_bitrate = 0;
  bool exists() const { return hw || soft; }
  void reset() {
    hw.reset();
    soft.reset();
  }
};

}  // namespace

void video_encode_thread(EncodeThreadArgs a) {
  VideoGlobals& g = *a.globals;
  DisplaySlot& slot = *a.slot;
  FrameMailbox& mailbox = *a.mailbox;
  auto hw_provider = a.hw ? a.hw : hw_encoder_provider();
  SharedHwRetry& retry = *a.retry;

  auto now = Clock::now();
  Clock::time_point not_before = now, next_due = now, last_new_picture = now;
  uint32_t frames_since_keyframe = 0;
  std::optional<CapturedFrame> held;
  bool pending = false;
  uint32_t seen_window = 0;
  bool secure_seen = false;
  Encoder enc;

  auto give_back = [&] {
    if (held) mailbox.return_buffer(std::move(held->pixels));
    held.reset();
  };

  for (;;) {
    bool new_picture = false;
    // 1. A window change makes the held picture useless.
    if (uint32_t w = slot.window; w != seen_window) {
      give_back();
      pending = false;
      seen_window = w;
    }
    // 2-3. Wait for a picture, or until the next frame is due.
    std::chrono::nanoseconds wait = 100ms;
    if (slot.stream.load() >= 0 && !g.secure_capture_active && pending) {
      wait = std::max(std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(std::max(not_before, next_due) - Clock::now()));
    }
    auto taken = mailbox.take_wait(wait);
    if (!taken.frame && taken.closed) break;
    if (taken.frame) {
      give_back();
      held = std::move(taken.frame);
      new_picture = true;
    }
    now = Clock::now();
    // 4. The secure helper without a host idles.
    if (g.secure_helper_idle) {
      give_back();
      pending = false;
      continue;
    }
    // 5. Paused capture drops the encoder and every side product.
    if (g.capture_paused) {
      const bool had = enc.exists() || held;
      held.reset();
      if (had) {
        enc.reset();
        mailbox.clear();
        std::shared_ptr<const LosslessPicture> lossless;
        std::shared_ptr<const ScaledPicture> latest;
        {
          std::lock_guard l(slot.lossless_mu);
          lossless = std::move(slot.lossless_source);
          slot.lossless_source.reset();
        }
        std::lock_guard l(slot.latest_mu);
        latest = std::move(slot.latest_picture);
        slot.latest_picture.reset();
      }
      pending = false;
      continue;
    }
    // 6. A scaled copy for screenshots while one is wanted.
    if (seen_window == 0) {
      bool has_copy;
      Clock::time_point copy_at;
      {
        std::lock_guard l(slot.latest_mu);
        has_copy = slot.latest_picture != nullptr;
        copy_at = slot.latest_at;
      }
      if (new_picture || !has_copy) {
        bool hold;
        {
          std::lock_guard l(g.hold_mu);
          hold = g.capture_hold_until && *g.capture_hold_until > now;
        }
        if (hold && held && held->window == 0 && (!has_copy || now - copy_at >= 300ms)) {
          if (auto s = thumbs_scale_frame(held->pixels, held->width, held->height, held->stride, {1600, 1600})) {
            auto copy = std::make_shared<const ScaledPicture>(std::move(*s));
            std::lock_guard l(slot.latest_mu);
            slot.latest_picture = std::move(copy);
            slot.latest_at = now;
          }
        }
      }
    }
    // 7. Not streamed: keep the picture for when it is.
    const int32_t stream = slot.stream.load();
    const uint32_t window_at_7 = slot.window.load();
    if (stream < 0) {
      if (new_picture) pending = true;
      continue;
    }
    // 8. A still screen on hardware gets one keyframe after a long run without one.
    if (new_picture) {
      pending = true;
      last_new_picture = now;
    } else if (!pending && enc.hw && frames_since_keyframe >= 450 && now - last_new_picture >= 150ms &&
               !(g.flow_recent_streams & stream_bit(stream))) {
      slot.keyframe_wanted = true;
    }
    // 9. The secure desktop's frames come from its helper.
    if (g.secure_capture_active) {
      secure_seen = true;
      continue;
    }
    if (secure_seen) slot.keyframe_wanted = true;
    secure_seen = false;
    // 10-11.
    if (!held) continue;
    if (held->window != slot.window.load()) {
      give_back();
      pending = false;
      continue;
    }
    // 12. New-picture side products.
    if (new_picture) {
      ++slot.frame_count;
      if (g.lossless_enabled) {
        if (auto packed = lossless_pack_bgra(held->pixels, held->width, held->height, held->stride)) {
          auto pic = std::make_shared<const LosslessPicture>(
              LosslessPicture{std::move(*packed), held->width, held->height, held->captured_at});
          std::lock_guard l(slot.lossless_mu);
          slot.lossless_source = std::move(pic);
        }
      }
    }
    // 13-14. Hold-off and pacing; a wanted keyframe goes at once.
    if (now < not_before) continue;
    if (!slot.keyframe_wanted) {
      if (!pending) continue;
      if (now < next_due) continue;
      if (g.flow_held_streams & stream_bit(stream)) {
        next_due = now + 2ms;
        continue;
      }
    }
    // 15-16.
    const bool requested = slot.keyframe_wanted.exchange(false);
    bool key = requested;
    const uint32_t fps_now = std::max<uint32_t>(1, std::min<uint32_t>(a.fps, g.frame_rate));
    // 17. Keep the encoder, unless a software one may give way to hardware again.
    bool keep = enc.exists() && held->width == enc.width && held->height == enc.height && fps_now == enc.made_fps;
    if (keep && enc.soft && hw_size_ok(held->width, held->height, a.scale)) {
      std::lock_guard l(retry.mu);
      if (!retry.state.unavailable && (!retry.state.retry_at || *retry.state.retry_at <= now)) keep = false;
    }
    // 18. Making an encoder; a new encoder always starts with a keyframe.
    if (!keep) {
      enc.reset();
      key = true;
      const uint32_t bitrate = slot.bitrate;
      if (encoder_env_says_software()) {
        std::lock_guard l(retry.mu);
        if (!retry.state.unavailable) {
          spdlog::info("QUELT_ENCODER=software: encoding with OpenH264");
          retry.state.unavailable = true;
        }
      }
      const auto created = now;
      bool consider;
      {
        std::lock_guard l(retry.mu);
        consider = !retry.state.unavailable && (!retry.state.retry_at || *retry.state.retry_at <= now);
      }
      if (consider && hw_size_ok(held->width, held->height, a.scale)) {
        if (!hw_available(*hw_provider)) {
          spdlog::info("no hardware H.264 encoder; encoding with OpenH264");
          std::lock_guard l(retry.mu);
          retry.state.unavailable = true;
        } else if (auto made = hw_provider->create(held->width, held->height, fps_now, bitrate, a.scale);
                   made.ok()) {
          enc.hw = std::move(*made);
        } else {
          uint64_t delay;
          {
            std::lock_guard l(retry.mu);
            delay = hw_retry_backoff(retry.state, now, 0);
          }
          spdlog::warn("hardware encoder unavailable, using OpenH264 and trying again in {}s: {}", delay,
                       made.message());
        }
      }
      if (!enc.hw) {
        auto soft = SoftEncoder::create(held->width, held->height, std::min<uint32_t>(fps_now, 60), bitrate, a.scale);
        if (!soft.ok()) {
          spdlog::warn("encoder: {}", soft.message());
          not_before = now + 1s;
          if (requested) slot.keyframe_wanted = true;
          continue;
        }
        enc.soft = std::move(*soft);
      }
      enc.width = held->width;
      enc.height = held->height;
      enc.made_fps = fps_now;
      enc.own_fps = enc.hw ? fps_now : std::min<uint32_t>(fps_now, 60);
      enc.created = created;
      enc.applied_bitrate = bitrate;
      spdlog::info("screen {}: {}, {}x{} at up to {} fps", slot.index,
                   enc.hw ? enc.hw->name() + " (Media Foundation, hardware)" : std::string("OpenH264 (software)"),
                   held->width, held->height, enc.own_fps);
      if (stream <= 3) g.stream_frame_rates[stream] = enc.own_fps;
      if (seen_window == 0) {
        std::lock_guard l(slot.geometry_mu);
        slot.width = held->width;
        slot.height = held->height;
      }
    }
    // 19. Bitrate changes.
    if (uint32_t b = slot.bitrate; b != enc.applied_bitrate) {
      if (enc.hw)
        enc.hw->set_bitrate(b);
      else
        enc.soft->set_bitrate(b);
      enc.applied_bitrate = b;
    }
    // 20-21. Frame time and the pacing mark (10 % early at most).
    const uint64_t timestamp = pending ? held->captured_at : process_uptime_us();
    next_due = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.9 / enc.own_fps));
    // 22. Encode and publish.
    auto out = enc.hw ? enc.hw->encode(*held, key) : enc.soft->encode(*held, key);
    pending = false;
    if (!out.ok()) {
      spdlog::warn("encode: {}", out.message());
      if (enc.hw) {
        const auto ran = std::chrono::duration_cast<std::chrono::seconds>(now - enc.created).count();
        uint64_t delay;
        {
          std::lock_guard l(retry.mu);
          delay = hw_retry_backoff(retry.state, now, static_cast<uint64_t>(std::max<int64_t>(ran, 0)));
        }
        spdlog::warn("hardware encoding failed; this display uses OpenH264, and tries hardware again in {}s", delay);
        enc.reset();
        slot.keyframe_wanted = true;
      } else {
        not_before = now + 1s;
        if (key) slot.keyframe_wanted = true;
      }
      continue;
    }
    if (!*out) continue;
    EncodedUnit& unit = **out;
    if (slot.stream.load() != stream || slot.window.load() != window_at_7 || g.secure_capture_active) {
      slot.keyframe_wanted = true;  // encoded for a stream that changed meanwhile
      continue;
    }
    frames_since_keyframe = unit.keyframe ? 0 : frames_since_keyframe + 1;
    auto frame = std::make_shared<EncodedFrame>();
    frame->data = std::move(unit.bytes);
    frame->timestamp_us = timestamp;
    frame->keyframe = unit.keyframe;
    frame->stream = static_cast<uint8_t>(stream);
    a.frames.send(std::move(frame));
  }
}

Result<void> start_video_encode_thread(EncodeThreadArgs args) {
  const uint32_t index = args.slot->index;
  try {
    std::thread([args = std::move(args), index]() mutable {
      set_thread_name("quelt-encode-" + std::to_string(index));
      video_encode_thread(std::move(args));
    }).detach();
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return {};
}

std::function<Result<void>(std::shared_ptr<DisplaySlot>, std::shared_ptr<FrameMailbox>, FrameSender, double, uint32_t)>
encode_thread_starter() {
  return [](std::shared_ptr<DisplaySlot> slot, std::shared_ptr<FrameMailbox> mailbox, FrameSender frames,
            double scale, uint32_t fps) {
    EncodeThreadArgs a;
    a.slot = std::move(slot);
    a.mailbox = std::move(mailbox);
    a.frames = std::move(frames);
    a.scale = scale;
    a.fps = fps;
    return start_video_encode_thread(std::move(a));
  };
}

}  // namespace quelt
