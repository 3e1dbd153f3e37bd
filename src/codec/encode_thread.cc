#include "codec/encode_thread.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"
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

// One display's encode loop. Each pass waits for a picture (or for the next
// frame to be due), then goes through the steps below in order; a step that
// returns false ends the pass.
class EncodeLoop {
 public:
  explicit EncodeLoop(EncodeThreadArgs a)
      : a_(std::move(a)),
        g_(*a_.globals),
        slot_(*a_.slot),
        mailbox_(*a_.mailbox),
        hw_provider_(a_.hw ? a_.hw : hw_encoder_provider()),
        retry_(*a_.retry) {}

  void run() {
    now_ = Clock::now();
    not_before_ = next_due_ = last_new_picture_ = now_;
    for (;;) {
      forget_picture_of_another_window();
      if (!wait_for_picture()) return;
      if (!idle_without_host() || !drop_when_paused()) continue;
      keep_screenshot_copy();
      if (!streamed() || !from_this_desktop() || !picture_for_current_window()) continue;
      keep_new_picture_products();
      if (!due()) continue;
      requested_ = slot_.keyframe_wanted.exchange(false);
      key_ = requested_;
      if (!make_sure_of_encoder()) continue;
      apply_bitrate();
      encode_and_publish();
    }
  }

 private:
  void give_back() {
    if (held_) mailbox_.return_buffer(std::move(held_->pixels));
    held_.reset();
  }

  // A window change makes the held picture useless.
  void forget_picture_of_another_window() {
    if (uint32_t w = slot_.window; w != seen_window_) {
      give_back();
      pending_ = false;
      seen_window_ = w;
    }
  }

  // A new picture, or the time the next frame is due; false once the
  // capture side has closed the mailbox and nothing is left in it.
  bool wait_for_picture() {
    new_picture_ = false;
    std::chrono::nanoseconds wait = 100ms;
    if (slot_.stream.load() >= 0 && !g_.secure_capture_active && pending_) {
      wait = std::max(std::chrono::nanoseconds::zero(),
                      std::chrono::nanoseconds(std::max(not_before_, next_due_) - Clock::now()));
    }
    auto taken = mailbox_.take_wait(wait);
    if (!taken.frame && taken.closed) return false;
    if (taken.frame) {
      give_back();
      held_ = std::move(taken.frame);
      new_picture_ = true;
    }
    now_ = Clock::now();
    return true;
  }

  // The secure helper without a host has nobody to encode for.
  bool idle_without_host() {
    if (!g_.secure_helper_idle) return true;
    give_back();
    pending_ = false;
    return false;
  }

  // Paused capture drops the encoder and every side product, so that a
  // paused host holds no picture of the screen.
  bool drop_when_paused() {
    if (!g_.capture_paused) return true;
    const bool had = enc_.exists() || held_;
    held_.reset();
    if (had) {
      enc_.reset();
      mailbox_.clear();
      std::shared_ptr<const LosslessPicture> lossless;
      std::shared_ptr<const ScaledPicture> latest;
      {
        std::lock_guard l(slot_.lossless_mu);
        lossless = std::move(slot_.lossless_source);
        slot_.lossless_source.reset();
      }
      std::lock_guard l(slot_.latest_mu);
      latest = std::move(slot_.latest_picture);
      slot_.latest_picture.reset();
    }
    pending_ = false;
    return false;
  }

  // A scaled copy for screenshots while someone holds capture for one,
  // refreshed at most every 300 ms.
  void keep_screenshot_copy() {
    if (seen_window_ != 0) return;
    bool has_copy;
    Clock::time_point copy_at;
    {
      std::lock_guard l(slot_.latest_mu);
      has_copy = slot_.latest_picture != nullptr;
      copy_at = slot_.latest_at;
    }
    if (!new_picture_ && has_copy) return;
    bool hold;
    {
      std::lock_guard l(g_.hold_mu);
      hold = g_.capture_hold_until && *g_.capture_hold_until > now_;
    }
    if (hold && held_ && held_->window == 0 && (!has_copy || now_ - copy_at >= 300ms)) {
      if (auto scaled = thumbs_scale_frame(held_->pixels, held_->width, held_->height, held_->stride, {1600, 1600})) {
        auto copy = std::make_shared<const ScaledPicture>(std::move(*scaled));
        std::lock_guard l(slot_.latest_mu);
        slot_.latest_picture = std::move(copy);
        slot_.latest_at = now_;
      }
    }
  }

  // Not streamed: the picture waits for when it is. A still screen on
  // hardware gets one keyframe after a long run without one, so a viewer
  // that lost a frame recovers without asking.
  bool streamed() {
    stream_ = slot_.stream.load();
    window_ = slot_.window.load();
    if (stream_ < 0) {
      if (new_picture_) pending_ = true;
      return false;
    }
    if (new_picture_) {
      pending_ = true;
      last_new_picture_ = now_;
    } else if (!pending_ && enc_.hw && frames_since_keyframe_ >= 450 && now_ - last_new_picture_ >= 150ms &&
               !(g_.flow_recent_streams & stream_bit(stream_))) {
      slot_.keyframe_wanted = true;
    }
    return true;
  }

  // The secure desktop's frames come from its helper; coming back from it
  // needs a keyframe.
  bool from_this_desktop() {
    if (g_.secure_capture_active) {
      secure_seen_ = true;
      return false;
    }
    if (secure_seen_) slot_.keyframe_wanted = true;
    secure_seen_ = false;
    return true;
  }

  bool picture_for_current_window() {
    if (!held_) return false;
    if (held_->window == slot_.window.load()) return true;
    give_back();
    pending_ = false;
    return false;
  }

  // Counted once per picture, and its lossless source kept for crops.
  void keep_new_picture_products() {
    if (!new_picture_) return;
    ++slot_.frame_count;
    if (!g_.lossless_enabled) return;
    if (auto packed = lossless_pack_bgra(held_->pixels, held_->width, held_->height, held_->stride)) {
      auto pic = std::make_shared<const LosslessPicture>(
          LosslessPicture{std::move(*packed), held_->width, held_->height, held_->captured_at});
      std::lock_guard l(slot_.lossless_mu);
      slot_.lossless_source = std::move(pic);
    }
  }

  // Hold-off after a failure and the frame pacing; a wanted keyframe goes at
  // once, and a stream the network holds back is asked again in 2 ms.
  bool due() {
    if (now_ < not_before_) return false;
    if (slot_.keyframe_wanted) return true;
    if (!pending_ || now_ < next_due_) return false;
    if (g_.flow_held_streams & stream_bit(stream_)) {
      next_due_ = now_ + 2ms;
      return false;
    }
    return true;
  }

  // Keeps the encoder for the same size and rate, unless a software one may
  // give way to hardware again; otherwise makes one (hardware first when
  // allowed), which always starts with a keyframe.
  bool make_sure_of_encoder() {
    fps_now_ = std::max<uint32_t>(1, std::min<uint32_t>(a_.fps, g_.frame_rate));
    bool keep =
        enc_.exists() && held_->width == enc_.width && held_->height == enc_.height && fps_now_ == enc_.made_fps;
    if (keep && enc_.soft && hw_size_ok(held_->width, held_->height, a_.scale) && retry_.may_try(now_)) keep = false;
    if (keep) return true;
    enc_.reset();
    key_ = true;
    const uint32_t bitrate = slot_.bitrate;
    if (encoder_env_says_software() && retry_.give_up()) spdlog::info("QUELT_ENCODER=software: encoding with OpenH264");
    if (retry_.may_try(now_) && hw_size_ok(held_->width, held_->height, a_.scale)) try_hardware(bitrate);
    if (!enc_.hw) {
      auto soft = SoftEncoder::create(held_->width, held_->height, std::min<uint32_t>(fps_now_, 60), bitrate, a_.scale);
      if (!soft.ok()) {
        spdlog::warn("encoder: {}", soft.message());
        not_before_ = now_ + 1s;
        if (requested_) slot_.keyframe_wanted = true;
        return false;
      }
      enc_.soft = std::move(*soft);
    }
    enc_.width = held_->width;
    enc_.height = held_->height;
    enc_.made_fps = fps_now_;
    enc_.own_fps = enc_.hw ? fps_now_ : std::min<uint32_t>(fps_now_, 60);
    enc_.created = now_;
    enc_.applied_bitrate = bitrate;
    spdlog::info("screen {}: {}, {}x{} at up to {} fps", slot_.index,
                 enc_.hw ? enc_.hw->name() + " (Media Foundation, hardware)" : std::string("OpenH264 (software)"),
                 held_->width, held_->height, enc_.own_fps);
    if (stream_ <= 3) g_.stream_frame_rates[stream_] = enc_.own_fps;
    if (seen_window_ == 0) {
      std::lock_guard l(slot_.geometry_mu);
      slot_.width = held_->width;
      slot_.height = held_->height;
    }
    return true;
  }

  void try_hardware(uint32_t bitrate) {
    if (!hw_available(*hw_provider_)) {
      spdlog::info("no hardware H.264 encoder; encoding with OpenH264");
      retry_.give_up();
      return;
    }
    auto made = hw_provider_->create(held_->width, held_->height, fps_now_, bitrate, a_.scale);
    if (made.ok()) {
      enc_.hw = std::move(*made);
      return;
    }
    uint64_t delay = retry_.failed(now_, 0);
    spdlog::warn("hardware encoder unavailable, using OpenH264 and trying again in {}s: {}", delay, made.message());
  }

  void apply_bitrate() {
    if (uint32_t b = slot_.bitrate; b != enc_.applied_bitrate) {
      if (enc_.hw)
        enc_.hw->set_bitrate(b);
      else
        enc_.soft->set_bitrate(b);
      enc_.applied_bitrate = b;
    }
  }

  // A frame carries its picture's capture time (a repeat: now); the next
  // one is due at most 10 % early. A frame encoded for a stream or window
  // that changed meanwhile is dropped and a keyframe asked for instead.
  void encode_and_publish() {
    const uint64_t timestamp = pending_ ? held_->captured_at : process_uptime_us();
    next_due_ = now_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.9 / enc_.own_fps));
    auto out = enc_.hw ? enc_.hw->encode(*held_, key_) : enc_.soft->encode(*held_, key_);
    pending_ = false;
    if (!out.ok()) {
      encode_failed(out.message());
      return;
    }
    if (!*out) return;
    EncodedUnit& unit = **out;
    std::lock_guard hold(slot_.publish_mu);
    if (slot_.stream.load() != stream_ || slot_.window.load() != window_ || g_.secure_capture_active) {
      slot_.keyframe_wanted = true;
      return;
    }
    frames_since_keyframe_ = unit.keyframe ? 0 : frames_since_keyframe_ + 1;
    auto frame = std::make_shared<EncodedFrame>();
    frame->data = std::move(unit.bytes);
    frame->timestamp_us = timestamp;
    frame->keyframe = unit.keyframe;
    frame->stream = static_cast<uint8_t>(stream_);
    a_.frames.send(std::move(frame));
  }

  // Hardware that fails falls back to OpenH264 until its back-off ends;
  // OpenH264 that fails waits a second.
  void encode_failed(const std::string& message) {
    spdlog::warn("encode: {}", message);
    if (enc_.hw) {
      const auto ran = std::chrono::duration_cast<std::chrono::seconds>(now_ - enc_.created).count();
      uint64_t delay = retry_.failed(now_, static_cast<uint64_t>(std::max<int64_t>(ran, 0)));
      spdlog::warn("hardware encoding failed; this display uses OpenH264, and tries hardware again in {}s", delay);
      enc_.reset();
      slot_.keyframe_wanted = true;
    } else {
      not_before_ = now_ + 1s;
      if (key_) slot_.keyframe_wanted = true;
    }
  }

  EncodeThreadArgs a_;
  VideoGlobals& g_;
  DisplaySlot& slot_;
  FrameMailbox& mailbox_;
  std::shared_ptr<HwEncoderProvider> hw_provider_;
  SharedHwRetry& retry_;

  Clock::time_point now_, not_before_, next_due_, last_new_picture_;
  uint32_t frames_since_keyframe_ = 0;
  std::optional<CapturedFrame> held_;
  bool new_picture_ = false;
  bool pending_ = false;
  uint32_t seen_window_ = 0;
  bool secure_seen_ = false;
  int32_t stream_ = -1;
  uint32_t window_ = 0;
  bool requested_ = false;
  bool key_ = false;
  uint32_t fps_now_ = 1;
  Encoder enc_;
};

}  // namespace

void video_encode_thread(EncodeThreadArgs args) { EncodeLoop(std::move(args)).run(); }

Result<void> start_video_encode_thread(EncodeThreadArgs args) {
  const uint32_t index = args.slot->index;
  if (!args.globals) return make_error("an encode thread needs its capture's flags");
  try {
    // It ends once the capture side closes its mailbox, as the host's stop has its capture do.
    host_threads().start("quelt-encode-" + std::to_string(index),
                         [args = std::move(args)](const ThreadStop&) mutable { video_encode_thread(std::move(args)); });
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return {};
}

std::function<Result<void>(std::shared_ptr<DisplaySlot>, std::shared_ptr<FrameMailbox>, FrameSender, double, uint32_t)>
encode_thread_starter(std::shared_ptr<VideoGlobals> globals) {
  return [globals = std::move(globals)](std::shared_ptr<DisplaySlot> slot, std::shared_ptr<FrameMailbox> mailbox,
                                        FrameSender frames, double scale, uint32_t fps) {
    EncodeThreadArgs a;
    a.globals = globals;
    a.slot = std::move(slot);
    a.mailbox = std::move(mailbox);
    a.frames = std::move(frames);
    a.scale = scale;
    a.fps = fps;
    return start_video_encode_thread(std::move(a));
  };
}

}  // namespace quelt
