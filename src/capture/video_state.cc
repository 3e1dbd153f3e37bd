#include "capture/video_state.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <thread>

#include "base/job_worker.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "capture/damage.h"

namespace quelt {

void monitors_sort(std::vector<MonitorEntry>& m) {
  std::sort(m.begin(), m.end(), [](const MonitorEntry& a, const MonitorEntry& b) {
    if (a.name != b.name) return a.name < b.name;  // byte-wise, a proper prefix first
    return std::tie(a.rect.left, a.rect.top, a.rect.right, a.rect.bottom) <
           std::tie(b.rect.left, b.rect.top, b.rect.right, b.rect.bottom);
  });
}

void DisplaySlot::assign_stream(int32_t s, uint32_t w) {
  std::lock_guard hold(publish_mu);
  if (s >= 0) keyframe_wanted = true;
  window = w;
  stream = s;
}

void assign_streams(const std::vector<std::shared_ptr<DisplaySlot>>& slots, const std::vector<StreamAssignment>& wanted,
                    const std::function<void()>& between) {
  auto step = [&](DisplaySlot& slot, StreamAssignment a) {
    slot.assign_stream(a.stream, a.window);
    if (between) between();
  };
  const size_t n = std::min(slots.size(), wanted.size());
  for (size_t i = 0; i < n; ++i) {
    const int32_t now = slots[i]->stream.load();
    if (now >= 0 && now != wanted[i].stream) step(*slots[i], {});
  }
  for (size_t i = 0; i < n; ++i) {
    if (wanted[i].stream >= 0 || slots[i]->stream.load() >= 0) step(*slots[i], wanted[i]);
  }
}

DisplayDesc DisplaySlot::desc() {
  std::lock_guard lock(geometry_mu);
  DisplayDesc d;
  d.id = index;
  d.width = width;
  d.height = height;
  d.x = x;
  d.y = y;
  d.points_width = points_width;
  d.points_height = points_height;
  d.main = main;
  d.builtin = builtin;
  return d;
}

namespace {

uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

void store_geometry(DisplaySlot& s, const OutputEntry& o) {
  s.x = o.x;
  s.y = o.y;
  s.points_width = o.width;
  s.points_height = o.height;
  s.width = saturate_u64(o.width);
  s.height = saturate_u64(o.height);
  s.main = o.x == 0 && o.y == 0;
}

}  // namespace

std::optional<uint32_t> window_display_pick(const WindowRect& bounds,
                                            const std::vector<std::shared_ptr<DisplaySlot>>& slots) {
  std::optional<std::pair<uint32_t, double>> best;
  for (const auto& s : slots) {
    if (!s->present) continue;
    std::lock_guard g(s->geometry_mu);
    double ow =
        std::max(0.0, std::min(double(bounds.right), s->x + s->points_width) - std::max(double(bounds.left), s->x));
    double oh =
        std::max(0.0, std::min(double(bounds.bottom), s->y + s->points_height) - std::max(double(bounds.top), s->y));
    double area = ow * oh;
    // On a tie the later display wins.
    if (area > 0 && (!best || area >= best->second)) best = {s->index, area};
  }
  if (!best) return std::nullopt;
  return best->first;
}

std::optional<DisplayInfo> VideoState::display_rect(uint32_t index) {
  std::lock_guard lock(info_mu_);
  if (index >= info_.size()) return std::nullopt;
  return info_[index];
}

VideoState::VideoState(std::shared_ptr<CapturePlatform> platform, DisplayThreadStarter threads, FrameSender frames,
                       VideoOptions options, std::shared_ptr<VideoGlobals> globals, DamageMap* damage)
    : platform_(std::move(platform)),
      threads_(std::move(threads)),
      frames_(std::move(frames)),
      options_(std::move(options)),
      globals_owner_(globals ? std::move(globals) : std::make_shared<VideoGlobals>()),
      globals_(*globals_owner_),
      damage_(damage ? damage : &damage_map()),
      jobs_(std::make_unique<JobWorker>("quelt-encoders")) {}

Result<std::vector<std::shared_ptr<DisplaySlot>>> VideoState::list_displays() {
  std::lock_guard lock(displays_mu_);
  if (displays_) return *displays_;
  auto monitors = platform_->list_monitors();
  monitors_sort(monitors);
  {
    std::lock_guard mlock(monitors_mu_);
    monitors_ = std::move(monitors);
  }
  auto outputs = platform_->list_outputs();
  if (!outputs.ok()) return outputs.error();
  if (outputs->empty()) return make_error("no displays to capture (is anyone signed in at the computer?)");
  spdlog::info("{} display(s)", outputs->size());
  std::vector<std::shared_ptr<DisplaySlot>> slots;
  if (auto r = start_display_threads(slots, *outputs); !r.ok()) return r.error();
  displays_ = slots;
  return slots;
}

Result<void> VideoState::start_display_threads(std::vector<std::shared_ptr<DisplaySlot>>& slots,
                                               const std::vector<OutputEntry>& outputs) {
  for (auto& s : slots) {
    bool matched = std::any_of(outputs.begin(), outputs.end(), [&](const OutputEntry& o) { return o.name == s->name; });
    if (!matched && s->present.exchange(false)) spdlog::info("display {} ({}) removed", s->index, s->name);
  }
  const bool first_listing = slots.empty();
  for (const auto& o : outputs) {
    auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s->name == o.name; });
    if (it != slots.end()) {
      auto& s = **it;
      {
        std::lock_guard g(s.geometry_mu);
        if (differs(s.x, o.x) || differs(s.y, o.y) || differs(s.points_width, o.width) ||
            differs(s.points_height, o.height)) {
          spdlog::info("display {} ({}): now {}x{} at {}, {}", s.index, s.name, o.width, o.height, o.x, o.y);
        }
        store_geometry(s, o);
      }
      if (!s.present.exchange(true)) spdlog::info("display {} ({}) is back", s.index, s.name);
      continue;
    }
    const auto index = static_cast<uint32_t>(slots.size());
    if (!first_listing) {
      spdlog::info("display {} ({}) added: {}x{} at {}, {}", index, o.name, o.width, o.height, o.x, o.y);
    }
    auto slot = std::make_shared<DisplaySlot>(o.name, index);
    store_geometry(*slot, o);
    slot->bitrate = options_.initial_bitrate;
    auto mailbox = FrameMailbox::make();
    if (threads_.encode) {
      if (auto r = threads_.encode(slot, mailbox, frames_, options_.scale, options_.fps_cap); !r.ok()) {
        mailbox->close();
        return r.error();
      }
    }
    if (threads_.capture) {
      if (auto r = threads_.capture(index, o.name, slot, mailbox); !r.ok()) {
        mailbox->close();
        return make_error("starting capture thread: " + r.message());
      }
    }
    slots.push_back(std::move(slot));
  }
  rebuild_display_info(slots);
  return {};
}

void VideoState::rebuild_display_info(const std::vector<std::shared_ptr<DisplaySlot>>& slots) {
  std::vector<DisplayInfo> info;
  for (const auto& s : slots) {
    std::lock_guard g(s->geometry_mu);
    info.push_back({s->x, s->y, s->points_width, s->points_height});
  }
  std::lock_guard lock(info_mu_);
  info_ = std::move(info);
}

Result<std::vector<uint32_t>> VideoState::resolve(const CaptureTarget& target,
                                                  const std::vector<std::shared_ptr<DisplaySlot>>& slots) {
  std::vector<uint32_t> sel;
  if (auto* single = std::get_if<CaptureTarget::Single>(&target.v)) {
    if (single->index) {
      uint32_t i = *single->index;
      if (i >= slots.size() || !slots[i]->present) return make_error("unknown display");
      return std::vector<uint32_t>{i};
    }
    const DisplaySlot* first = nullptr;
    for (const auto& s : slots) {
      if (!s->present) continue;
      if (!first) first = s.get();
      std::lock_guard g(s->geometry_mu);
      if (s->main) return std::vector<uint32_t>{s->index};
    }
    if (!first) return make_error("no displays");
    return std::vector<uint32_t>{first->index};
  }
  if (std::holds_alternative<CaptureTarget::All>(target.v)) {
    struct Pos {
      double x, y;
      uint32_t index;
    };
    std::vector<Pos> ps;
    for (const auto& s : slots) {
      if (!s->present) continue;
      std::lock_guard g(s->geometry_mu);
      ps.push_back({s->x, s->y, s->index});
    }
    std::stable_sort(ps.begin(), ps.end(), [](const Pos& a, const Pos& b) {
      if (auto c = std::strong_order(a.x, b.x); c != 0) return c < 0;
      return std::strong_order(a.y, b.y) < 0;
    });
    for (const auto& p : ps) sel.push_back(p.index);
    return sel;
  }
  if (auto* w = std::get_if<CaptureTarget::Window>(&target.v)) {
    auto bounds = platform_->window_bounds(w->handle);
    if (!bounds) return make_error("that window is gone (or minimized)");
    auto best = window_display_pick(*bounds, slots);
    if (!best) return make_error("that window isn't on a display");
    return std::vector<uint32_t>{*best};
  }
  return make_error("app links aren't available on this computer yet");
}

Result<std::vector<DisplayDesc>> VideoState::open_capture(const CaptureTarget& target) {
  if (auto l = list_displays(); !l.ok()) return l.error();
  std::lock_guard lock(displays_mu_);
  auto& slots = *displays_;
  auto sel = resolve(target, slots);
  if (!sel.ok()) return sel.error();
  const auto* w = std::get_if<CaptureTarget::Window>(&target.v);
  std::vector<StreamAssignment> wanted(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    const auto at = std::find(sel->begin(), sel->end(), static_cast<uint32_t>(i));
    if (at == sel->end()) continue;
    const bool first = at == sel->begin();
    wanted[i] = {static_cast<int32_t>(at - sel->begin()), w != nullptr && first ? w->handle : 0};
  }
  assign_streams(slots, wanted);
  {
    std::lock_guard slock(selection_mu_);
    selection_ = *sel;
  }
  return selected_locked();
}

std::optional<DisplayDesc> VideoState::window_desc(uint32_t handle) {
  auto b = platform_->window_bounds(handle);
  if (!b) return std::nullopt;
  DisplayDesc d;
  const int64_t w = int64_t{b->right} - b->left, h = int64_t{b->bottom} - b->top;
  d.id = handle;
  d.width = static_cast<uint64_t>(w) & ~uint64_t{1};
  d.height = static_cast<uint64_t>(h) & ~uint64_t{1};
  d.x = b->left;
  d.y = b->top;
  d.points_width = double(w);
  d.points_height = double(h);
  return d;
}

std::vector<DisplayDesc> VideoState::selected_locked() {
  std::vector<DisplayDesc> out;
  if (!displays_) return out;
  std::lock_guard slock(selection_mu_);
  for (uint32_t i : selection_) {
    if (i >= displays_->size()) continue;
    auto& s = (*displays_)[i];
    if (uint32_t w = s->window; w != 0) {
      if (auto d = window_desc(w)) out.push_back(*d);
    } else {
      out.push_back(s->desc());
    }
  }
  return out;
}

std::vector<DisplayDesc> VideoState::selected_displays() {
  std::lock_guard lock(displays_mu_);
  return selected_locked();
}

Result<std::vector<DisplayDesc>> VideoState::all_displays() {
  auto l = list_displays();
  if (!l.ok()) return l.error();
  std::vector<DisplayDesc> out;
  for (auto& s : *l)
    if (s->present) out.push_back(s->desc());
  return out;
}

void VideoState::request_keyframe(std::optional<uint8_t> stream) {
  if (globals_.secure_capture_active && secure_send_) secure_send_('K', {stream.value_or(255)});
  std::lock_guard lock(displays_mu_);
  if (!displays_) return;
  for (auto& s : *displays_) {
    if (!stream || s->stream.load() == int32_t{*stream}) s->keyframe_wanted = true;
  }
}

void VideoState::set_bitrate(uint32_t bps) {
  globals_.last_bitrate = bps;
  if (globals_.secure_capture_active && secure_send_) {
    secure_send_('B', {uint8_t(bps), uint8_t(bps >> 8), uint8_t(bps >> 16), uint8_t(bps >> 24)});
  }
  std::lock_guard lock(displays_mu_);
  if (!displays_) return;
  for (auto& s : *displays_) s->bitrate = bps;
}

void VideoState::set_frame_rate(uint32_t hz) { globals_.frame_rate = hz; }

Result<std::vector<WindowEntry>> VideoState::list_windows() { return platform_->list_windows(); }

void VideoState::set_lossless(bool on) {
  globals_.lossless_enabled = on;
  if (on) return;
  std::lock_guard lock(displays_mu_);
  if (!displays_) return;
  for (auto& s : *displays_) {
    std::shared_ptr<const LosslessPicture> old;
    std::lock_guard l(s->lossless_mu);
    old = std::move(s->lossless_source);
    s->lossless_source.reset();
  }
}

std::shared_ptr<const LosslessPicture> VideoState::lossless_source(uint8_t stream) {
  if (globals_.secure_capture_active) return nullptr;
  std::lock_guard lock(displays_mu_);
  if (!displays_) return nullptr;
  for (auto& s : *displays_) {
    if (s->stream.load() == int32_t{stream}) {
      std::lock_guard l(s->lossless_mu);
      return s->lossless_source;
    }
  }
  return nullptr;
}

std::optional<uint64_t> VideoState::frame_count(uint8_t stream) {
  std::lock_guard lock(displays_mu_);
  if (!displays_) return std::nullopt;
  for (auto& s : *displays_)
    if (s->stream.load() == int32_t{stream}) return s->frame_count.load();
  return std::nullopt;
}

void VideoState::set_pointer_in_video(bool on) {
  if (globals_.pointer_in_video.exchange(on) == on) return;
  std::lock_guard lock(globals_.pointer_mu);
  if (on)
    globals_.pointer_since = std::chrono::steady_clock::now();
  else
    globals_.pointer_since.reset();
}

void VideoState::update_demand() {
  if (!options_.pauses_when_idle) return;
  bool watched = false;
  {
    std::lock_guard lock(displays_mu_);
    if (!displays_) return;
    for (uint32_t i = 0; i < displays_->size() && !watched; ++i) watched = damage_->recently_queried(i);
  }
  bool held;
  {
    std::lock_guard lock(globals_.hold_mu);
    held = globals_.capture_hold_until && *globals_.capture_hold_until > std::chrono::steady_clock::now();
  }
  if (demand_ || held) {
    if (globals_.capture_paused.exchange(false)) spdlog::info("capture started again");
    return;
  }
  const bool paused = !watched;
  if (globals_.capture_paused.exchange(paused) != paused) {
    spdlog::info(paused ? "capture stopped: nobody is viewing or recording" : "capture started again");
  }
}

void VideoState::demand_on() {
  demand_ = true;
  update_demand();
}

void VideoState::demand_off() {
  demand_ = false;
  update_demand();
}

std::optional<ScaledPicture> VideoState::screenshot(uint32_t display, Box limit) {
  {
    std::lock_guard lock(globals_.hold_mu);
    globals_.capture_hold_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  }
  update_demand();
  std::shared_ptr<const ScaledPicture> copy;
  {
    std::lock_guard lock(displays_mu_);
    if (!displays_ || display >= displays_->size() || !(*displays_)[display]->present) return std::nullopt;
    auto& s = (*displays_)[display];
    std::optional<std::chrono::steady_clock::time_point> since;
    {
      std::lock_guard p(globals_.pointer_mu);
      since = globals_.pointer_since;
    }
    std::lock_guard l(s->latest_mu);
    // A copy taken before the pointer went into the video would show no pointer.
    if (s->latest_picture && (!since || s->latest_at >= *since)) copy = s->latest_picture;
  }
  if (!copy) return std::nullopt;
  return thumbs_scale_frame(copy->pixels, copy->width, copy->height, copy->width * 4, limit);
}

bool VideoState::display_present(uint32_t display) {
  update_demand();
  std::lock_guard lock(displays_mu_);
  return displays_ && display < displays_->size() && (*displays_)[display]->present;
}

// ---- the video job queue and capture holds ----

VideoState::~VideoState() = default;

void VideoState::post_job(std::function<void()> job) { jobs_->post(std::move(job)); }

void capture_demand_job(VideoState& backend) {
  bool idle = false;
  if (backend.globals().capture_holders.load() > 0) {
    backend.demand_on();
  } else {
    backend.demand_off();
    idle = backend.pauses_when_idle();
  }
  if (backend.options().on_idle) backend.options().on_idle(idle);
}

void capture_linger_run(std::shared_ptr<VideoState> backend) {
  VideoState& state = *backend;
  state.post_job([backend = std::move(backend)] { capture_demand_job(*backend); });
}

void capture_demand_release(std::shared_ptr<VideoState> backend) {
  if (backend->globals().capture_holders.fetch_sub(1) != 1) return;
  try {
    // Holds only the shared backend; it ends after the linger, or at once when the host stops.
    host_threads().start("quelt-capture-linger", [backend](const ThreadStop& stop) {
      if (stop.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(backend->globals().linger))) {
        capture_linger_run(backend);
      }
    });
  } catch (const std::system_error&) {
    capture_linger_run(std::move(backend));
  }
}

CaptureHold::CaptureHold(std::shared_ptr<VideoState> backend) : backend_(std::move(backend)) {
  if (backend_->globals().capture_holders.fetch_add(1) == 0) capture_linger_run(backend_);
}

CaptureHold::~CaptureHold() { capture_demand_release(std::move(backend_)); }

}  // namespace quelt
