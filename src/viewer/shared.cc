#include "viewer/shared.h"

#include <cstring>

#include "secrets/random.h"

namespace quelt::viewer {
namespace {

uint32_t float_bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

void CommandQueue::push(ViewerCommand c) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;  // the session task has ended: dropped without a word
    items_.push_back(std::move(c));
    wake = wake_;
  }
  if (wake) wake();
}

std::vector<ViewerCommand> CommandQueue::take_all() {
  std::lock_guard lock(mu_);
  std::vector<ViewerCommand> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

std::optional<ViewerCommand> CommandQueue::take() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  ViewerCommand c = std::move(items_.front());
  items_.pop_front();
  return c;
}

void CommandQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void CommandQueue::close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
    wake = wake_;
  }
  if (wake) wake();
}

bool CommandQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

ViewerShared::ViewerShared() : volume_bits(float_bits(1.0f)), link_(LinkConnecting{"Connecting\u2026"}) {
  auto g = random_secret_b64();
  grant_ = g ? *g : std::string();
}

float ViewerShared::volume() const {
  uint32_t b = volume_bits.load();
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

void ViewerShared::set_volume(float v) { volume_bits.store(float_bits(v)); }

void ViewerShared::signal_change() {
  if (changed_.exchange(true)) return;
  {
    std::lock_guard lock(signal_mu_);
    permit_ = true;
  }
  signal_cv_.notify_all();
}

bool ViewerShared::wait_changed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(signal_mu_);
  if (!signal_cv_.wait_for(lock, timeout, [&] { return permit_; })) return false;
  permit_ = false;
  changed_.store(false);
  return true;
}

void ViewerShared::set_link(LinkState state) {
  {
    std::lock_guard lock(link_mu_);
    if (link_ == state) return;
    link_ = std::move(state);
  }
  signal_change();
}

void ViewerShared::push_event(nlohmann::ordered_json event) {
  {
    std::lock_guard lock(events_mu_);
    if (events_.size() > kEventLimit) events_.pop_front();
    events_.push_back(std::move(event));
  }
  signal_change();
}

void ViewerShared::set_display_frame(size_t slot, PictureRef picture) {
  if (slot < kSlots) {
    std::lock_guard lock(frames_mu_);
    frames_[slot] = std::move(picture);
  }
  {
    std::lock_guard lock(stats_mu_);
    ++stats_.interval_frames;
    ++stats_.frames_total;
  }
  signal_change();
}

void ViewerShared::stats_tick(std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard tick(tick_mu_);
    double elapsed = 1.0;
    if (last_tick_) elapsed = std::max(std::chrono::duration<double>(now - *last_tick_).count(), 0.001);
    last_tick_ = now;
    std::lock_guard lock(stats_mu_);
    stats_.fps = stats_.interval_frames / elapsed;
    stats_.mbps = static_cast<double>(stats_.interval_bytes) * 8 / elapsed / 1'000'000;
    if (stats_.interval_latency_count > 0) {
      stats_.latency_ms = stats_.interval_latency_sum / stats_.interval_latency_count;
    }
    stats_.interval_frames = 0;
    stats_.interval_bytes = 0;
    stats_.interval_latency_sum = 0;
    stats_.interval_latency_count = 0;
  }
  signal_change();
}

void ViewerShared::update_stats(const std::function<void(ViewerStats&)>& fn) {
  std::lock_guard lock(stats_mu_);
  fn(stats_);
}

void ViewerShared::set_displays(std::vector<RemoteDisplay> displays,
                                std::vector<messages::DisplayEntry> display_entries) {
  {
    std::lock_guard lock(displays_mu_);
    displays_ = std::move(displays);
    display_entries_ = std::move(display_entries);
  }
  signal_change();
}

void ViewerShared::set_welcome(messages::server::Welcome welcome) {
  {
    std::lock_guard lock(misc_mu_);
    welcome_ = std::move(welcome);
  }
  signal_change();
}

void ViewerShared::set_pointer(RemotePointer p, bool signal) {
  {
    std::lock_guard lock(misc_mu_);
    pointer_ = p;
  }
  if (signal) signal_change();
}

void ViewerShared::add_patch(PicturePatch patch) {
  {
    std::lock_guard lock(misc_mu_);
    if (patch.x == 0 && patch.y == 0 && patch.w == patch.fw && patch.h == patch.fh) {
      std::erase_if(patches_, [&](const PicturePatch& p) { return p.stream == patch.stream; });
    }
    patches_.push_back(std::move(patch));
    if (patches_.size() > kPatchLimit) patches_.pop_front();
  }
  signal_change();
}

void ViewerShared::drop_patches_before(uint32_t stream, uint64_t capture_us) {
  std::lock_guard lock(misc_mu_);
  std::erase_if(patches_, [&](const PicturePatch& p) { return p.stream == stream && p.capture_us < capture_us; });
}

void ViewerShared::set_host_clip(HostClip clip) {
  {
    std::lock_guard lock(misc_mu_);
    host_clip_ = std::move(clip);
  }
  signal_change();
}

void ViewerShared::set_viewport(messages::client::Viewport viewport) {
  std::lock_guard lock(misc_mu_);
  viewport_ = std::move(viewport);
}

void ViewerShared::set_pass(std::string pass) {
  std::lock_guard lock(misc_mu_);
  pass_ = std::move(pass);
}

void ViewerShared::set_browser_open(std::string url) {
  {
    std::lock_guard lock(misc_mu_);
    browser_open_ = std::move(url);
  }
  signal_change();
}

LinkState ViewerShared::link_state() const {
  std::lock_guard lock(link_mu_);
  return link_;
}

std::vector<nlohmann::ordered_json> ViewerShared::drain_events() {
  std::lock_guard lock(events_mu_);
  std::vector<nlohmann::ordered_json> out(std::make_move_iterator(events_.begin()),
                                          std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

PictureRef ViewerShared::display_frame(size_t slot) const {
  if (slot >= kSlots) return nullptr;
  std::lock_guard lock(frames_mu_);
  return frames_[slot];
}

std::vector<RemoteDisplay> ViewerShared::displays() const {
  std::lock_guard lock(displays_mu_);
  return displays_;
}

std::vector<messages::DisplayEntry> ViewerShared::display_entries() const {
  std::lock_guard lock(displays_mu_);
  return display_entries_;
}

std::optional<messages::server::Welcome> ViewerShared::welcome() const {
  std::lock_guard lock(misc_mu_);
  return welcome_;
}

std::optional<RemotePointer> ViewerShared::pointer() const {
  std::lock_guard lock(misc_mu_);
  return pointer_;
}

std::vector<PicturePatch> ViewerShared::picture_patches() const {
  std::lock_guard lock(misc_mu_);
  return {patches_.begin(), patches_.end()};
}

std::optional<HostClip> ViewerShared::take_host_clip() {
  std::lock_guard lock(misc_mu_);
  return std::exchange(host_clip_, std::nullopt);
}

std::optional<messages::client::Viewport> ViewerShared::viewport() const {
  std::lock_guard lock(misc_mu_);
  return viewport_;
}

std::optional<std::string> ViewerShared::pass() const {
  std::lock_guard lock(misc_mu_);
  return pass_;
}

std::optional<std::string> ViewerShared::take_browser_open() {
  std::lock_guard lock(misc_mu_);
  return std::exchange(browser_open_, std::nullopt);
}

ViewerStats ViewerShared::stats() const {
  std::lock_guard lock(stats_mu_);
  return stats_;
}

void ViewerShared::add_delay(double ms) {
  std::lock_guard lock(stats_mu_);
  stats_.interval_latency_sum += ms;
  ++stats_.interval_latency_count;
  delays_.add(ms);
}

std::optional<DelayRecord::Summary> ViewerShared::delay_summary() const {
  DelayRecord copy;
  {
    std::lock_guard lock(stats_mu_);
    copy = delays_;
  }
  return copy.summary();  // sorted outside the lock the decoder takes every frame
}

void ViewerShared::clear_delays() {
  std::lock_guard lock(stats_mu_);
  delays_.clear();
}

Viewer::Viewer(Target target, std::shared_ptr<ViewerShared> shared, std::shared_ptr<CommandQueue> commands)
    : target_(std::move(target)), shared_(std::move(shared)), commands_(std::move(commands)) {}

Viewer::~Viewer() {
  if (commands_) commands_->close();
}

void Viewer::send_json(nlohmann::ordered_json value) { commands_->push(command::Json{std::move(value)}); }

void Viewer::send(messages::ClientMsg msg) { commands_->push(command::Message{std::move(msg)}); }

void Viewer::send_event(const InputEvent& event) { commands_->push(command::Input{event}); }

void Viewer::send_input(std::string_view text) {
  for (const Text& piece : proto_text_split(text)) commands_->push(command::Input{piece});
}

void Viewer::send_blob(std::string mime, std::vector<uint8_t> data, std::string text, bool paste) {
  commands_->push(command::Blob{std::move(mime), std::move(data), std::move(text), paste});
}

void Viewer::set_audio(bool on) {
  shared_->sound_wanted.store(on);
  send(messages::client::Audio{on});
}

void Viewer::send_viewport(const std::vector<std::pair<int64_t, int64_t>>& streams) {
  messages::client::Viewport viewport;
  auto u32 = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
  for (auto [w, h] : streams) viewport.streams.push_back(messages::client::SizePair{u32(w), u32(h)});
  send(std::move(viewport));
}

void Viewer::upload(std::string path, std::optional<std::string> folder) {
  commands_->push(command::Upload{std::move(path), std::move(folder)});
}

void Viewer::mic(bool on) { commands_->push(command::Mic{on}); }

}  // namespace quelt::viewer
