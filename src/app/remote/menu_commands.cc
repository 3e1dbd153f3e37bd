// The More menu's commands that act on the view itself (the microphone,
// mouse capture, the key swap, fitting and extending) and the sound
// popover's: each runs on the UI thread and ends in a repaint.
#include <cmath>

#include "app/remote/remote_view.h"
#include "viewer/prefs.h"

namespace quelt::app::remote {

namespace {

// A side in device pixels: the fraction dropped, a negative or undefined
// product 0, anything past the last float below 2^32 the largest value.
uint32_t device_side(float logical, float scale) {
  const double v = static_cast<double>(logical) * static_cast<double>(scale);
  if (std::isnan(v) || v <= 0) return 0;
  if (v > 4294967040.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

}  // namespace

std::array<uint32_t, 2> RemoteView::device_size() const {
  // Before the first layout the bounds are empty: 0 x 0.
  return {device_side(bounds_.w, scale_), device_side(bounds_.h, scale_)};
}

void RemoteView::toggle_mic() {
  mic_on_ = !mic_on_;
  viewer_.mic(mic_on_);  // dropped by a closed queue: only the flag changes
  ports_.repaint();
}

void RemoteView::capture_mouse() {
  bool hide = true;
  if (!keys_captured_) {
    keys_wanted_ = true;
    ports_.focus_screen();
    sync_key_hooks();
    // Only a capture that really started hides the pointer.
    hide = keys_captured_;
  }
  const bool next = cursor_hidden_->load() ? false : hide;
  // The hook thread reads the flag: one exchange, and the pointer follows
  // only a real change (the repaint blanks it, `show_cursor` restores it).
  if (cursor_hidden_->exchange(next) != next && !next) ports_.show_cursor();
  ports_.repaint();
}

void RemoteView::toggle_swap() {
  // The UI thread is the only writer; the capture sees the new value at once.
  const bool next = !swap_keys_->load();
  swap_keys_->exchange(next);
  viewer::viewer_prefs_set_flag(viewer_.target().address, viewer::PrefFlag::kSwap, next);
  ports_.repaint();
}

void RemoteView::fit_desktop() {
  fit_ = !fit_;
  std::optional<messages::client::SizePair> size;
  if (fit_) {
    const auto [w, h] = device_size();
    size = messages::client::SizePair{w, h};
  }
  viewer_.send(messages::client::Fit{size});
  ports_.repaint();
}

void RemoteView::extend_display() {
  // `extended` follows the host's answer, never this command.
  std::optional<messages::client::SizePair> size;
  if (!extended_) {
    const auto [w, h] = device_size();
    size = messages::client::SizePair{w, h};
  }
  viewer_.send(messages::client::Extend{size, scale_ > 1.5f});
  ports_.repaint();
}

void RemoteView::toggle_sound() {
  const bool on = !sound_on();
  viewer_.set_audio(on);
  viewer::viewer_prefs_set_flag(viewer_.target().address, viewer::PrefFlag::kAudio, on);
  ports_.repaint();
}

void RemoteView::media(const char* action) { viewer_.send(messages::client::Media{action, std::nullopt}); }

}  // namespace quelt::app::remote
