#include "video/cursor_thread.h"

#include <spdlog/spdlog.h>

#include <thread>

#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "testmode/cursor.h"
#include "testmode/switch.h"
#include "video/video_services.h"

namespace quelt {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

CursorState CursorWatch::get() const {
  std::lock_guard lock(mu_);
  return value_;
}

uint64_t CursorWatch::version() const {
  std::lock_guard lock(mu_);
  return version_;
}

CursorState CursorWatch::wait_changed(uint64_t& seen, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return version_ != seen; });
  seen = version_;
  return value_;
}

void CursorWatch::publish(const CursorState& state) {
  {
    std::lock_guard lock(mu_);
    value_ = state;
    ++version_;
  }
  changed();
}

void CursorWatch::set_in_video(bool in_video) {
  {
    std::lock_guard lock(mu_);
    value_.in_video = in_video;
    ++version_;
  }
  changed();
}

void CursorWatch::changed() {
  cv_.notify_all();
  std::lock_guard lock(listeners_mu_);
  for (auto& [id, listener] : listeners_) listener();
}

uint64_t CursorWatch::listen(std::function<void()> listener) {
  std::lock_guard lock(listeners_mu_);
  const uint64_t id = next_listener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void CursorWatch::unlisten(uint64_t id) {
  std::lock_guard lock(listeners_mu_);
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

uint64_t input_clock_ms() {
  static const Clock::time_point start = Clock::now();
  const auto since = Clock::now() - start;
  if (since.count() < 0) return 1;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) + 1;
}

uint8_t pointer_mode(VideoServices& video) {
  std::lock_guard lock(video.pointer_mode.mu);
  return video.pointer_mode.mode;
}

uint8_t pointer_mode_wanted(uint32_t video_wanters, uint64_t agent_last_act_ms, uint64_t now_ms) {
  const bool agent_recent =
      agent_last_act_ms != 0 && (now_ms > agent_last_act_ms ? now_ms - agent_last_act_ms : 0) < 60'000;
  return (video_wanters > 0 || agent_recent) ? 1 : 0;
}

void cursor_update_pointer_mode(VideoServices& video) {
  auto& g = video.pointer;
  uint8_t wanted;
  {
    // Read under the lock: two changes at once can't apply out of order.
    auto& mode = video.pointer_mode;
    std::lock_guard lock(mode.mu);
    wanted = pointer_mode_wanted(g.video_wanters.load(), g.agent_last_act_ms.load(), input_clock_ms());
    if (mode.mode != 2 && mode.mode == wanted) return;
    auto host = video.host();
    if (!host) return;
    if (host->backend) host->backend->set_pointer_in_video(wanted == 1);
    mode.mode = wanted;
  }
  spdlog::info("pointer: {}", wanted ? "in the video" : "drawn by viewers");
  video.cursor.set_in_video(wanted == 1);
}

CursorCycle::CursorCycle(VideoServices& video, std::shared_ptr<VideoHost> host, std::unique_ptr<CursorSource> source)
    : video_(video), host_(std::move(host)), source_(std::move(source)), last_publish_(Clock::now()) {}

void CursorCycle::step() {
  cursor_update_pointer_mode(video_);
  auto& g = video_.pointer;
  if (g.local_viewers.load() == 0 || !source_ || !host_->backend) return;
  auto sample = source_->poll(*host_->backend);
  if (!sample) return;

  if (sample->picture) {
    CursorShape shape{
        std::move(*sample->picture), sample->width, sample->height, sample->hot_x, sample->hot_y, sample->scale};
    if (cursor_shape_fits(shape)) {
      oversize_logged_ = false;
      shape.hot_x = std::min(shape.hot_x, shape.width - 1);
      shape.hot_y = std::min(shape.hot_y, shape.height - 1);
      serial_ = cursor_next_serial(serial_);
      auto msg = cursor_shape_message(serial_, shape);
      video_.cursor_latest.set(msg);
      video_host_send(*host_, msg);
    } else if (!oversize_logged_) {
      oversize_logged_ = true;
      spdlog::info("cursor: a {}x{} pointer shape is over the {}-pixel limit or malformed; not sent", shape.width,
                   shape.height, kCursorMaxSide);
    }
  }

  if (!last_pos_ || last_pos_->first != sample->x || last_pos_->second != sample->y) {
    const uint64_t now = input_clock_ms(), moved = g.last_move_ms.load();
    const uint64_t since = now > moved ? now - moved : 0;
    mover_ = since <= 249 ? g.last_mover.load() : 0;
    last_pos_ = std::make_pair(sample->x, sample->y);
  }

  CursorState next;
  next.mover = mover_;
  next.serial = serial_;
  next.visible = sample->visible;
  const auto displays = host_->backend->selected_displays();
  for (size_t i = 0; i < displays.size() && i < 255; ++i) {
    const auto& d = displays[i];
    if (d.x <= sample->x && sample->x < d.x + d.points_width && d.y <= sample->y && sample->y < d.y + d.points_height) {
      next.display = static_cast<uint8_t>(i);
      next.x = static_cast<float>((sample->x - d.x) / std::max(d.points_width, 1.0));
      next.y = static_cast<float>((sample->y - d.y) / std::max(d.points_height, 1.0));
      break;
    }
  }
  next.in_video = pointer_mode(video_) != 0;

  const auto now = Clock::now();
  if (video_.cursor.get() == next && now - last_publish_ < std::chrono::seconds(1)) return;
  video_.cursor.publish(next);
  last_publish_ = now;
}

std::unique_ptr<CursorSource> cursor_source_pick(std::unique_ptr<CursorSource> desktop) {
  if (test_mode_enabled()) return std::make_unique<TestCursor>();
  return desktop;
}

void cursor_thread_start(VideoServices& video, std::shared_ptr<VideoHost> host, std::unique_ptr<CursorSource> source) {
  try {
    // Follows the pointer until the services end.
    auto cycle = std::make_shared<CursorCycle>(video, std::move(host), std::move(source));
    video.threads().start("quelt-cursor", [cycle, &video](const ThreadStop& stop) {
      // With no viewer to follow the pointer, looking three times a second is enough.
      auto pause = [&video] { return std::chrono::milliseconds(video.pointer.local_viewers.load() != 0 ? 33 : 300); };
      while (stop.wait_for(pause())) cycle->step();
    });
  } catch (const std::system_error& e) {
    spdlog::error("cursor: can't start the thread: {}", e.what());
  }
}

}  // namespace quelt
