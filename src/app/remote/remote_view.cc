#include "app/remote/remote_view.h"

#include <algorithm>
#include <cmath>

#include "app/remote/term_view.h"
#include "base/text.h"
#include "messages/free_records.h"
#include "viewer/prefs.h"
#include "viewer/typed_keys.h"

namespace quelt::app::remote {

namespace {

uint8_t wire_button(Button b) {
  switch (b) {
    case Button::left: return 0;
    case Button::middle: return 1;
    case Button::right: return 2;
    default: return 255;
  }
}

bool has_control_char(std::string_view text) {
  // Code points below 32 and 127 to 159 (C1 controls are two bytes in UTF-8).
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

float clamp_volume(float v) { return std::isnan(v) ? 1.0f : std::clamp(v, 0.0f, 1.0f); }

}  // namespace

RemoteView::RemoteView(viewer::Viewer viewer, std::shared_ptr<UiExecutor> ui, RemotePorts& ports)
    : viewer_(std::move(viewer)), ui_(std::move(ui)), ports_(ports) {
  const viewer::MachinePrefs prefs = viewer::load_machine_prefs(viewer_.target().address);
  auto& shared = *viewer_.shared();
  shared.sound_wanted.store(prefs.audio.value_or(true));
  const float volume = clamp_volume(prefs.volume.value_or(1.0f));
  shared.volume.store(volume);
  volume_percent_ = static_cast<int>(std::lround(volume * 100));
  start_tasks();
  ports_.set_title(viewer_.target().name + " \u00b7 Quelt");
  ports_.focus_screen();
  clip_seq_ = ports_.clipboard_sequence();
}

RemoteView::~RemoteView() {
  viewer_.shared()->changed.set_wake(nullptr);
  timers_.clear();
  if (term_) term_->close();  // no shell outlives the view
  show_cursor_once();
  if (keys_captured_) ports_.unhook_keys();
  keys_captured_ = false;
  // The viewer goes with the members: its last sender closes the queue.
}

std::string RemoteView::computer_name() const {
  auto welcome = viewer_.shared()->host.welcome();
  if (welcome && !welcome->computer.empty()) return welcome->computer;
  return viewer_.target().name;
}

bool RemoteView::is_owner() const {
  auto welcome = viewer_.shared()->host.welcome();
  return welcome && welcome->perms.owner;
}

bool RemoteView::feature(std::string_view name) const {
  auto welcome = viewer_.shared()->host.welcome();
  if (!welcome) return false;
  const auto& f = welcome->features;
  static constexpr std::pair<std::string_view, bool messages::HostFeatures::*> kFeatures[] = {
      {"gamepad", &messages::HostFeatures::gamepad},         {"windows", &messages::HostFeatures::windows},
      {"privacy", &messages::HostFeatures::privacy},         {"record", &messages::HostFeatures::record},
      {"restart", &messages::HostFeatures::restart},         {"mic", &messages::HostFeatures::mic},
      {"mic_install", &messages::HostFeatures::mic_install}, {"fit", &messages::HostFeatures::fit},
      {"extend", &messages::HostFeatures::extend},           {"browse", &messages::HostFeatures::browse},
      {"terminal", &messages::HostFeatures::terminal},
  };
  for (auto [key, member] : kFeatures)
    if (key == name) return f.*member;
  return false;
}

bool RemoteView::live() const { return std::holds_alternative<viewer::LinkLive>(viewer_.shared()->link_state.get()); }

std::vector<DisplayRect> RemoteView::layout() const {
  return display_layout(viewer_.shared()->host.displays(), bounds_);
}

std::optional<DisplayHit> RemoteView::hit_test(float x, float y) const { return display_hit_test(layout(), x, y); }

std::optional<std::string> RemoteView::token_submitted(std::string_view text) const {
  const std::string_view t = text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void RemoteView::volume_changed(int percent, bool commit) {
  const float volume = clamp_volume(static_cast<float>(percent) / 100.0f);
  volume_percent_ = std::clamp(percent, 0, 100);
  viewer_.shared()->volume.store(volume);
  if (commit) viewer::viewer_prefs_set_volume(viewer_.target().address, volume);
}

bool RemoteView::chat_submitted(std::string_view text) {
  if (text::trim(text).empty()) return false;
  viewer_.send(messages::client::Chat{std::string(text)});
  return true;
}

void RemoteView::scaled_displays(Bounds bounds, float scale) {
  bounds_ = bounds;
  scale_ = scale;
  auto sizes = viewport_device_sizes(layout(), scale);
  if (!sizes || *sizes == viewport_sizes_) return;
  viewport_sizes_ = *sizes;
  std::vector<std::pair<int64_t, int64_t>> streams;
  for (auto [w, h] : viewport_sizes_) streams.emplace_back(w, h);
  viewer_.send_viewport(streams);
}

void RemoteView::pointer_move(float x, float y) {
  const auto rects = layout();
  pointer_over_ = std::any_of(rects.begin(), rects.end(), [&](const auto& r) { return r.contains(x, y); });
  if (auto hit = display_hit_test(rects, x, y)) viewer_.send_event(MouseMove{hit->u, hit->v, hit->slot});
}

void RemoteView::mouse_down(Button button, float x, float y) {
  if (!live()) return;
  if (!ports_.screen_focused()) {
    ports_.focus_screen();
    sync_key_hooks();
  }
  if (pen_mode_) {
    if (button == Button::left) {
      begin_stroke(x, y);
      ports_.repaint();
    }
    return;
  }
  pointer_move(x, y);
  if (const uint8_t b = wire_button(button); b != 255) viewer_.send_event(MouseDown{b});
}

void RemoteView::mouse_up(Button button, float x, float y) {
  if (pen_mode_) {
    pen_flush(true);
    return;
  }
  pointer_move(x, y);
  if (const uint8_t b = wire_button(button); b != 255) viewer_.send_event(MouseUp{b});
}

void RemoteView::mouse_up_outside(Button button) {
  if (pen_mode_) {
    pen_flush(true);
    return;
  }
  if (const uint8_t b = wire_button(button); b != 255) viewer_.send_event(MouseUp{b});
}

void RemoteView::mouse_moved(float x, float y, bool left_held) {
  if (pen_mode_) {
    if (left_held) {
      extend_stroke(x, y);
      ports_.repaint();
    }
    return;
  }
  if (!cursor_hidden_->load()) pointer_move(x, y);
}

void RemoteView::wheel(WheelDelta delta) {
  const float k = delta.lines ? kWheelLinePixels : 1.0f;
  viewer_.send_event(Scroll{-delta.x * k, -delta.y * k});
}

void RemoteView::sound_hovered(bool hovered) {
  sound_panel_ = hovered;
  ports_.repaint();
}

void RemoteView::drag_files() {
  if (drag_hover_) return;
  drag_hover_ = true;
  ports_.repaint();
}

void RemoteView::drop_files(const std::vector<std::string>& paths) {
  drag_hover_ = false;
  for (const std::string& p : paths) {
    ++uploads_running_;
    viewer_.upload(p, std::nullopt);
  }
  ports_.repaint();
}

KeyOutcome RemoteView::key_down(const KeyPress& key) {
  if (keys_captured_) return KeyOutcome::captured;
  if (!key.text.empty() && !key.ctrl && !key.meta && !key.fn && !has_control_char(key.text)) return KeyOutcome::text;
  const auto code = viewer::mac_keycode_for_char(key.name);
  if (!code) return KeyOutcome::propagate;
  viewer_.send_event(KeyDown{*code});
  viewer_.send_event(KeyUp{*code});
  return KeyOutcome::sent;
}

void RemoteView::text_input(std::string_view text) {
  if (!text.empty() && !has_control_char(text)) viewer_.send_input(text);
}

void RemoteView::show_cursor_once() {
  if (cursor_hidden_->exchange(false)) ports_.show_cursor();
}

void RemoteView::release_capture() {
  show_cursor_once();
  if (keys_captured_) ports_.unhook_keys();
  keys_captured_ = false;
}

void RemoteView::sync_key_hooks() {
  const bool active = ports_.window_active();
  const bool right = keys_wanted_ && active && ports_.screen_focused() && live();
  if (right && !keys_captured_) {
    std::weak_ptr<RemoteView*> self = self_;
    auto escape = [self, ui = ui_] {
      ui->post([self] {
        if (auto s = self.lock()) (*s)->escape_capture();
      });
    };
    keys_captured_ = ports_.hook_keys(viewer_.sender(), std::move(escape), swap_keys_, cursor_hidden_);
    // A capture that didn't start leaves no pointer hidden.
    if (!keys_captured_) show_cursor_once();
  } else if (!right) {
    release_capture();
  }
  if (!active) pointer_over_ = false;
  ports_.repaint();
}

void RemoteView::escape_capture() {
  keys_wanted_ = false;
  release_capture();
  ports_.repaint();
}

void RemoteView::set_keys_wanted(bool on) {
  keys_wanted_ = on;
  sync_key_hooks();
}

void RemoteView::set_active(bool on) {
  video_on_ = on;
  viewer_.send(messages::client::Video{on});
  if (on) {
    ports_.set_title(viewer_.target().name + " \u00b7 Quelt");
    ports_.focus_screen();
  } else {
    release_capture();
  }
  ports_.repaint();
}

void RemoteView::video_off() {
  video_on_ = false;
  viewer_.send(messages::client::Video{false});
  release_capture();
  ports_.repaint();
}

std::string RemoteView::own_key_prefix() const {
  auto welcome = viewer_.shared()->host.welcome();
  return (welcome ? std::to_string(welcome->session) : std::string("null")) + ":";
}

void RemoteView::pen_point(const std::string& id, uint8_t slot, std::pair<float, float> point) {
  const std::string key = own_key_prefix() + id;
  auto [it, made] = strokes_.try_emplace(key);
  if (made) {
    it->second.id = id;
    it->second.slot = slot;
    it->second.color = pen_color_;
    it->second.rgb = kPenRgb[pen_color_ % 5];
  }
  it->second.last = ui_->now();
  it->second.points.push_back(point);
}

void RemoteView::begin_stroke(float x, float y) {
  auto hit = hit_test(x, y);
  if (!hit) return;
  ++stroke_counter_;
  const std::string id = "n" + std::to_string(stroke_counter_);
  pen_point(id, hit->slot, {hit->u, hit->v});
  own_stroke_ = Stroke{id, {{hit->u, hit->v}}, hit->slot, ui_->now() - std::chrono::seconds(1), pen_color_};
  pending_points_ = {{hit->u, hit->v}};
  pen_flush(false);
}

void RemoteView::pen_flush(bool final) {
  if (!own_stroke_) return;
  const auto now = ui_->now();
  if (pending_points_.empty()) {
    if (final) own_stroke_.reset();
    return;
  }
  if (!final && (now < own_stroke_->last || now - own_stroke_->last < std::chrono::milliseconds(40))) return;
  viewer_.send(messages::client::Annotate{messages::stroke_write(
      own_stroke_->id, own_stroke_->slot, kPenPalette[own_stroke_->color % 5], pending_points_)});
  pending_points_.clear();
  own_stroke_->last = now;
  if (final) own_stroke_.reset();
}

void RemoteView::set_pen_color(uint8_t index) {
  if (index < 5) pen_color_ = index;
  ports_.repaint();
}

void RemoteView::pen_clear() {
  viewer_.send(messages::client::AnnotateClear{});
  const std::string prefix = own_key_prefix();
  std::erase_if(strokes_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  ports_.repaint();
}

void RemoteView::toggle_full_screen() {
  full_screen_ = !full_screen_;
  ports_.set_full_screen(full_screen_);
  ports_.focus_screen();
  ports_.repaint();
}

void RemoteView::extend_stroke(float x, float y) {
  if (!own_stroke_) return;
  const auto rects = layout();
  auto found = std::find_if(rects.begin(), rects.end(), [&](const auto& r) { return r.slot == own_stroke_->slot; });
  if (found == rects.end()) return;
  const float u = std::clamp((x - found->x) / std::max(found->w, 1.0f), 0.0f, 1.0f);
  const float v = std::clamp((y - found->y) / std::max(found->h, 1.0f), 0.0f, 1.0f);
  pen_point(own_stroke_->id, own_stroke_->slot, {u, v});
  own_stroke_->points.emplace_back(u, v);
  pending_points_.emplace_back(u, v);
  pen_flush(false);
}

}  // namespace quelt::app::remote
