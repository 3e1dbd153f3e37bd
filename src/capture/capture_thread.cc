#include "capture/capture_thread.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "capture/pointer_draw.h"

namespace quelt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Below this share of the picture only the changed rectangles are copied.
constexpr double kPartialCopyShare = 0.6;
// A captured window's new size is taken once it has held this long.
constexpr auto kResizeSettle = 300ms;

void publish_shape(VideoGlobals& globals, std::shared_ptr<const PointerShape> shape) {
  std::lock_guard lock(globals.pointer_mu);
  globals.pointer_shape = std::move(shape);
}

bool should_stop(const CaptureThreadArgs& a) { return a.stop && a.stop->load(); }

bool paused(const CaptureThreadArgs& a) { return a.globals->capture_paused || a.globals->secure_helper_idle; }

struct Session {
  explicit Session(ScreenSession& sc) : screen(sc) {}
  ScreenSession& screen;
  bool has_image = false;
  PointerState pointer;
  uint64_t shape_serial = 0;
  bool shape_known = false;
  // Window-size debounce.
  std::optional<std::pair<uint32_t, uint32_t>> stable_size;
  std::optional<std::pair<uint32_t, uint32_t>> pending_size;
  Clock::time_point pending_since;
  // Last delivery.
  bool delivered = false;
  CropRect last_crop;
  uint32_t last_window = 0;
  bool last_pointer_in_video = false;
};

std::optional<CropRect> crop_for(const CaptureThreadArgs& a, Session& s, uint32_t window) {
  const uint64_t w = s.screen.width(), h = s.screen.height();
  if (window == 0) return CropRect{0, 0, w, h};
  auto b = a.window_bounds ? a.window_bounds(window) : std::nullopt;
  if (!b || b->left >= b->right || b->top >= b->bottom) return std::nullopt;
  const auto size = std::make_pair(static_cast<uint32_t>(int64_t{b->right} - b->left),
                                   static_cast<uint32_t>(int64_t{b->bottom} - b->top));
  const auto now = Clock::now();
  if (!s.stable_size) {
    s.stable_size = size;
  } else if (size == *s.stable_size) {
    s.pending_size.reset();
  } else if (s.pending_size && size == *s.pending_size) {
    if (now - s.pending_since >= kResizeSettle) {
      s.stable_size = size;
      s.pending_size.reset();
    }
  } else {
    s.pending_size = size;
    s.pending_since = now;
  }
  OutputRect out{s.screen.left(), s.screen.top(), static_cast<int32_t>(w), static_cast<int32_t>(h)};
  return window_crop_rect(*b, out, s.stable_size->first, s.stable_size->second);
}

Result<void> deliver(const CaptureThreadArgs& a, Session& s, uint64_t captured_at, const CropRect& crop,
                     uint32_t window) {
  auto buffer = a.mailbox->take_buffer();
  if (auto r = crop_rotate_copy(s.screen.image(), Rotation::kNone, crop, buffer); !r.ok()) {
    a.mailbox->return_buffer(std::move(buffer));
    return r.error();
  }
  s.delivered = true;
  s.last_crop = crop;
  s.last_window = window;
  const bool in_video = a.globals->pointer_in_video;
  s.last_pointer_in_video = in_video;
  if (in_video && s.pointer.visible) {
    if (auto shape = latest_pointer_shape(*a.globals)) {
      pointer_draw(buffer, crop.width, crop.height, *shape, int64_t{s.pointer.x} - static_cast<int64_t>(crop.x),
                   int64_t{s.pointer.y} - static_cast<int64_t>(crop.y));
    }
  }
  CapturedFrame f;
  f.pixels = std::move(buffer);
  f.width = crop.width;
  f.height = crop.height;
  f.stride = crop.width * 4;
  f.captured_at = captured_at;
  f.window = window;
  a.mailbox->put(std::move(f));
  return {};
}

std::vector<DamageRect> clipped(const std::vector<DamageRect>& rects, uint64_t w, uint64_t h) {
  std::vector<DamageRect> out;
  for (const auto& r : rects) {
    DamageRect c{
        std::min<uint32_t>(r.left, static_cast<uint32_t>(w)), std::min<uint32_t>(r.top, static_cast<uint32_t>(h)),
        std::min<uint32_t>(r.right, static_cast<uint32_t>(w)), std::min<uint32_t>(r.bottom, static_cast<uint32_t>(h))};
    if (c.left < c.right && c.top < c.bottom) out.push_back(c);
  }
  return out;
}

// Reads the pointer; true when what a picture shows of it changed.
Result<bool> pointer_update(Session& s, VideoGlobals& globals) {
  auto p = s.screen.pointer();
  if (!p.ok()) return p.error();
  bool shape_changed = false;
  if (p->visible && (!s.shape_known || p->serial != s.shape_serial)) {
    if (auto shape = s.screen.pointer_shape()) {
      publish_shape(globals, std::make_shared<const PointerShape>(std::move(*shape)));
      shape_changed = true;
    }
    s.shape_serial = p->serial;
    s.shape_known = true;
  }
  bool changed = shape_changed;
  if (p->visible) {
    changed = changed || !s.pointer.visible || p->x != s.pointer.x || p->y != s.pointer.y;
  } else {
    changed = changed || s.pointer.visible;
  }
  s.pointer = *p;
  return changed;
}

Result<void> run_session(const CaptureThreadArgs& a, ScreenSession& screen) {
  Session s(screen);
  const uint64_t W = screen.width(), H = screen.height();
  for (;;) {
    if (should_stop(a) || paused(a)) return {};
    const uint32_t window = a.slot->window;
    const bool in_video = a.globals->pointer_in_video;
    // With the pointer in the video its moves must show soon, so it is read often.
    auto acquired = screen.acquire(in_video ? 16ms : 100ms);
    if (!acquired.ok()) return acquired.error();
    const uint64_t captured_at = process_uptime_us();
    bool pointer_changed = false;
    if (in_video) {
      auto changed = pointer_update(s, *a.globals);
      if (!changed.ok()) return changed.error();
      pointer_changed = *changed;
    }
    if (acquired->new_image) {
      bool whole = !s.has_image;
      std::vector<DamageRect> rects;
      if (acquired->rects) rects = clipped(*acquired->rects, W, H);
      if (!whole && acquired->rects && !rects.empty() && capture_copy_is_partial(rects, W, H)) {
        if (auto r = screen.copy_rects(rects); !r.ok()) return r.error();
      } else {
        if (auto r = screen.copy_whole(); !r.ok()) return r.error();
      }
      const bool had_image = s.has_image;
      s.has_image = true;
      if (!had_image) {
        a.damage->apply_rects(a.display, W, H, {});
      } else if (acquired->rects) {
        a.damage->apply_rects(a.display, W, H, rects);
      } else {
        a.damage->apply_rects(a.display, W, H, {DamageRect{0, 0, static_cast<uint32_t>(W), static_cast<uint32_t>(H)}});
      }
    } else if (s.has_image) {
      // A round that found nothing new tells an agent's wait the screen held still.
      a.damage->note_look(a.display);
    }
    if (!s.has_image) continue;
    auto crop = crop_for(a, s, window);
    if (!crop) continue;  // the window is gone or minimised: nothing to show
    const bool fresh = acquired->new_image || pointer_changed;
    // A still desktop still needs a picture when the window, its place or the pointer mode changed.
    const bool stale =
        !s.delivered || s.last_crop != *crop || s.last_window != window || s.last_pointer_in_video != in_video;
    if (fresh || stale) {
      if (auto r = deliver(a, s, captured_at, *crop, window); !r.ok()) return r.error();
    }
  }
}

}  // namespace

std::shared_ptr<const PointerShape> latest_pointer_shape(VideoGlobals& globals) {
  std::lock_guard lock(globals.pointer_mu);
  return globals.pointer_shape;
}

bool capture_copy_is_partial(const std::vector<DamageRect>& rects, uint64_t width, uint64_t height) {
  uint64_t sum = 0;  // overlaps count twice
  for (const auto& r : rects) {
    const uint64_t l = std::min<uint64_t>(r.left, width), rr = std::min<uint64_t>(r.right, width);
    const uint64_t t = std::min<uint64_t>(r.top, height), b = std::min<uint64_t>(r.bottom, height);
    if (l < rr && t < b) sum += (rr - l) * (b - t);
  }
  const uint64_t total = std::max<uint64_t>(width * height, 1);
  return static_cast<double>(sum) / static_cast<double>(total) < kPartialCopyShare;
}

void video_capture_thread(CaptureThreadArgs a) {
  MailboxCloser closer(a.mailbox);
  bool warned = false;
  while (!should_stop(a)) {
    if (paused(a)) {
      std::this_thread::sleep_for(25ms);
      continue;
    }
    auto screen = a.open(a.output);
    if (!screen.ok()) {
      if (!warned) spdlog::warn("screen {} ({}): {}; retrying", a.display, a.output, screen.message());
      warned = true;
      for (auto waited = 0ms; waited < a.retry_interval && !should_stop(a); waited += 25ms) {
        std::this_thread::sleep_for(25ms);
      }
      continue;
    }
    spdlog::info("screen {} ({}): capturing {}x{}", a.display, a.output, (*screen)->width(), (*screen)->height());
    warned = false;
    auto ended = run_session(a, **screen);
    if (!ended.ok()) spdlog::info("screen {}: capture ended ({}); starting it again", a.display, ended.message());
  }
}

Result<void> start_video_capture_thread(CaptureThreadArgs args) {
  const uint32_t display = args.display;
  if (!args.globals) return make_error("a capture thread needs its capture's flags");
  try {
    // It ends by its stop flag, which the host's stop sets too; a capture
    // started without one gets its own for that.
    if (!args.stop) args.stop = std::make_shared<std::atomic<bool>>(false);
    auto stop = args.stop;
    host_threads().start(
        "quelt-capture-" + std::to_string(display),
        [args = std::move(args)](const ThreadStop&) mutable { video_capture_thread(std::move(args)); },
        [stop] { stop->store(true); });
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return {};
}

}  // namespace quelt
