#include "viewer/shared_state.h"

namespace quelt::viewer {

void ChangeSignal::notify() {
  if (changed_.exchange(true)) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    permit_ = true;
    wake = wake_;
  }
  cv_.notify_all();
  if (wake) wake();
}

void ChangeSignal::set_wake(std::function<void()> wake) {
  std::function<void()> now;
  {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
    if (wake_ && changed_.load()) now = wake_;
  }
  if (now) now();
}

bool ChangeSignal::take() {
  std::lock_guard lock(mu_);
  permit_ = false;
  return changed_.exchange(false);
}

bool ChangeSignal::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return permit_; })) return false;
  permit_ = false;
  changed_.store(false);
  return true;
}

void LinkCell::set(LinkState state) {
  {
    std::lock_guard lock(mu_);
    if (state_ == state) return;
    state_ = std::move(state);
  }
  changed_.notify();
}

LinkState LinkCell::get() const {
  std::lock_guard lock(mu_);
  return state_;
}

void EventLog::push(ViewerEvent event) {
  {
    std::lock_guard lock(mu_);
    if (events_.size() > kEventLimit) events_.pop_front();
    events_.push_back(std::move(event));
  }
  changed_.notify();
}

std::vector<ViewerEvent> EventLog::drain() {
  std::lock_guard lock(mu_);
  std::vector<ViewerEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

std::vector<nlohmann::ordered_json> EventLog::drain_json() {
  std::vector<nlohmann::ordered_json> out;
  for (const ViewerEvent& e : drain()) out.push_back(viewer_event_json(e));
  return out;
}

void FrameSlots::set(size_t slot, PictureRef picture) {
  if (slot < kSlots) {
    std::lock_guard lock(mu_);
    frames_[slot] = std::move(picture);
  }
  changed_.notify();
}

PictureRef FrameSlots::get(size_t slot) const {
  if (slot >= kSlots) return nullptr;
  std::lock_guard lock(mu_);
  return frames_[slot];
}

void FrameSlots::add_patch(PicturePatch patch) {
  {
    std::lock_guard lock(mu_);
    if (patch.x == 0 && patch.y == 0 && patch.w == patch.fw && patch.h == patch.fh) {
      std::erase_if(patches_, [&](const PicturePatch& p) { return p.stream == patch.stream; });
    }
    patches_.push_back(std::move(patch));
    if (patches_.size() > kPatchLimit) patches_.pop_front();
  }
  changed_.notify();
}

void FrameSlots::drop_patches_before(uint32_t stream, uint64_t capture_us) {
  std::lock_guard lock(mu_);
  std::erase_if(patches_, [&](const PicturePatch& p) { return p.stream == stream && p.capture_us < capture_us; });
}

std::vector<PicturePatch> FrameSlots::patches() const {
  std::lock_guard lock(mu_);
  return {patches_.begin(), patches_.end()};
}

void HostState::set_welcome(messages::server::Welcome welcome) {
  {
    std::lock_guard lock(mu_);
    welcome_ = std::move(welcome);
  }
  changed_.notify();
}

std::optional<messages::server::Welcome> HostState::welcome() const {
  std::lock_guard lock(mu_);
  return welcome_;
}

void HostState::set_displays(std::vector<RemoteDisplay> displays,
                             std::optional<std::vector<messages::DisplayEntry>> display_entries) {
  {
    std::lock_guard lock(mu_);
    displays_ = std::move(displays);
    if (display_entries) display_entries_ = std::move(*display_entries);
  }
  changed_.notify();
}

std::vector<RemoteDisplay> HostState::displays() const {
  std::lock_guard lock(mu_);
  return displays_;
}

std::vector<messages::DisplayEntry> HostState::display_entries() const {
  std::lock_guard lock(mu_);
  return display_entries_;
}

void HostState::set_pointer(RemotePointer pointer) {
  bool signal = false;
  {
    std::lock_guard lock(mu_);
    signal = !pointer_ || pointer_->stream != pointer.stream || pointer_->flags != pointer.flags ||
             pointer_->serial != pointer.serial;
    pointer_ = pointer;
  }
  if (signal) changed_.notify();
}

std::optional<RemotePointer> HostState::pointer() const {
  std::lock_guard lock(mu_);
  return pointer_;
}

void HostState::set_clip(HostClip clip) {
  {
    std::lock_guard lock(mu_);
    clip_ = std::move(clip);
  }
  changed_.notify();
}

std::optional<HostClip> HostState::take_clip() {
  std::lock_guard lock(mu_);
  return std::exchange(clip_, std::nullopt);
}

void HostState::set_browser_open(std::string url) {
  {
    std::lock_guard lock(mu_);
    browser_open_ = std::move(url);
  }
  changed_.notify();
}

std::optional<std::string> HostState::take_browser_open() {
  std::lock_guard lock(mu_);
  return std::exchange(browser_open_, std::nullopt);
}

}  // namespace quelt::viewer
