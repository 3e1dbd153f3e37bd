#include "input/x11_injector.h"

#include <X11/XF86keysym.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <type_traits>

#include "base/text.h"
#include "input/typing.h"

namespace quelt {

namespace {

using namespace std::chrono_literals;

constexpr auto kKeyHold = 8ms;            // least time a key stays down
constexpr auto kModifierAfterKey = 30ms;  // a modifier goes up no sooner after the last plain key
constexpr auto kAfterModifier = 5ms;
// A browser reports 40 units for one wheel notch at 96 DPI.
constexpr double kUnitsPerNotch = 40.0;
// More notches than this in one event are dropped rather than flooding the desktop.
constexpr int kMaxNotches = 64;
constexpr uint16_t kReturnCode = 0x24;

const KeyInfo kControlL{29, 0xffe3, KeyClass::Control};
const KeyInfo kV{0, 'v', KeyClass::Plain};  // by meaning: Ctrl+V is a symbol shortcut

}  // namespace

int32_t round_saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);  // half away from zero
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

X11Injector::X11Injector(std::unique_ptr<InputSink> sink, uint32_t display, DisplayRectLookup rects,
                         PenDeviceFactory pen)
    : sink_(std::move(sink)), rects_(std::move(rects)), displays_{display}, pen_factory_(std::move(pen)) {}

X11Injector::~X11Injector() {
  std::lock_guard lock(mu_);
  release_locked();
}

void X11Injector::sleep_until(Clock::time_point t) {
  if (auto now = Clock::now(); t > now) std::this_thread::sleep_for(t - now);
}

void X11Injector::handle_event(const InputEvent& event) {
  std::lock_guard lock(mu_);
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, MouseMove>) {
          std::optional<ScreenRect> rect = region_;
          if (!rect) {
            if (displays_.empty()) return;
            const uint32_t display = e.stream < displays_.size() ? displays_[e.stream] : displays_.front();
            rect = rects_(display);
          }
          if (rect) move_in_rect(*rect, e.x, e.y);
        } else if constexpr (std::is_same_v<T, MouseDown>) {
          mouse_button(e.button, true);
        } else if constexpr (std::is_same_v<T, MouseUp>) {
          mouse_button(e.button, false);
        } else if constexpr (std::is_same_v<T, Scroll>) {
          wheel(e.dx, e.dy);
        } else if constexpr (std::is_same_v<T, KeyDown>) {
          key(e.keycode, true);
        } else if constexpr (std::is_same_v<T, KeyUp>) {
          key(e.keycode, false);
        } else if constexpr (std::is_same_v<T, MouseMoveBy>) {
          sink_->move_relative(round_saturate(e.dx), round_saturate(e.dy));
          sink_->flush();
        } else if constexpr (std::is_same_v<T, Pen>) {
          pen_event(e);
        }
        // Gamepad and text chunks are not for this object: text comes joined through type_text.
      },
      event);
}

void X11Injector::move_in_rect(const ScreenRect& rect, float x, float y) {
  auto axis = [](double origin, double size, float f) {
    const double c = static_cast<double>(std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f));
    return origin + std::max(size - 1.0, 0.0) * c;
  };
  int32_t px = round_saturate(axis(rect.x, rect.width, x));
  int32_t py = round_saturate(axis(rect.y, rect.height, y));
  pointer_ = {px, py};
  if (pen_active()) {  // the pen moves; the mouse pointer stays
    pen_inject(buttons_down_[0] ? PenFrameKind::Drag : PenFrameKind::Hover);
    return;
  }
  int32_t w = 1, h = 1;
  sink_->screen_size(w, h);
  px = std::clamp(px, 0, std::max(w - 1, 0));
  py = std::clamp(py, 0, std::max(h - 1, 0));
  sink_->move_absolute(px, py);
  sink_->flush();
}

void X11Injector::mouse_button(uint8_t button, bool down) {
  if (button > 2) return;
  if (button == 0 && pen_active()) {  // the pen's tip
    if (buttons_down_[0] == down) return;
    buttons_down_[0] = down;
    pen_inject(down ? PenFrameKind::Down : PenFrameKind::Up);
    return;
  }
  buttons_down_[button] = down;
  static constexpr uint8_t kX[] = {1, 2, 3};
  sink_->button(kX[button], down);
  sink_->flush();
}

void X11Injector::wheel(float dx, float dy) {
  auto notches = [](double& carry, float units) {
    double v = carry + static_cast<double>(units) / kUnitsPerNotch;
    if (!std::isfinite(v)) {
      carry = 0;
      return 0;
    }
    const double whole = std::trunc(v);
    carry = v - whole;
    return static_cast<int>(std::clamp(whole, -double{kMaxNotches}, double{kMaxNotches}));
  };
  const int v = notches(carry_v_, dy);  // positive: down
  const int h = notches(carry_h_, dx);  // positive: right
  auto clicks = [this](int n, uint8_t negative, uint8_t positive) {
    for (int i = 0; i < std::abs(n); ++i) {
      sink_->button(n < 0 ? negative : positive, true);
      sink_->button(n < 0 ? negative : positive, false);
    }
  };
  clicks(v, 4, 5);
  clicks(h, 6, 7);
  if (v != 0 || h != 0) sink_->flush();
}

void X11Injector::key(uint16_t code, bool down) {
  auto k = key_map_lookup(code);
  if (!k) {
    spdlog::debug("input: no X key for 0x{:x}", code);
    return;
  }
  if (down) {
    held_keys_.insert(code);
  } else {
    held_keys_.erase(code);
    if (auto it = key_down_at_.find(code); it != key_down_at_.end()) {
      sleep_until(it->second + kKeyHold);
      key_down_at_.erase(it);
    }
    if (key_is_modifier(*k) && last_plain_key_at_) sleep_until(*last_plain_key_at_ + kModifierAfterKey);
  }
  if (!sink_->key(*k, down)) {
    spdlog::debug("input: the keyboard has no key for keysym 0x{:x}", k->keysym);
  }
  // The hold and the spacing after a plain key count from when the key went
  // out, not from when it was asked for.
  const auto sent = Clock::now();
  if (down) key_down_at_[code] = sent;
  if (!key_is_modifier(*k)) last_plain_key_at_ = sent;
  sink_->flush();
  if (key_is_modifier(*k)) std::this_thread::sleep_for(kAfterModifier);
}

void X11Injector::release_all() {
  std::lock_guard lock(mu_);
  release_locked();
}

void X11Injector::release_locked() {
  pen_leave();  // lifts the tip (the left button while the pen is in range) and leaves range
  static constexpr uint8_t kX[] = {1, 2, 3};
  for (size_t b = 0; b < 3; ++b) {
    if (!buttons_down_[b]) continue;
    buttons_down_[b] = false;
    sink_->button(kX[b], false);
    sink_->flush();
  }
  key_down_at_.clear();
  const auto held = std::move(held_keys_);
  held_keys_.clear();
  for (uint16_t code : held) {
    if (auto k = key_map_lookup(code)) sink_->key(*k, false);
  }
  if (!held.empty()) sink_->flush();
  sink_->sync();
}

void X11Injector::set_stream_displays(std::vector<uint32_t> displays) {
  std::lock_guard lock(mu_);
  release_locked();
  displays_ = std::move(displays);
}

void X11Injector::set_pointer_region(std::optional<ScreenRect> region) {
  std::lock_guard lock(mu_);
  region_ = region;
}

void X11Injector::move_to_display(uint32_t display, float x, float y) {
  std::lock_guard lock(mu_);
  if (auto rect = rects_(display)) move_in_rect(*rect, x, y);
}

std::vector<KeyInfo> X11Injector::held_of(std::initializer_list<KeyClass> kinds) {
  std::vector<KeyInfo> out;
  for (uint16_t code : held_keys_) {
    auto k = key_map_lookup(code);
    if (k && std::find(kinds.begin(), kinds.end(), k->kind) != kinds.end()) out.push_back(*k);
  }
  return out;
}

void X11Injector::press_batch(const std::vector<KeyInfo>& keys, bool down) {
  for (const auto& k : keys) sink_->key(k, down);
  if (!keys.empty()) sink_->flush();
}

void X11Injector::paste() {
  std::lock_guard lock(mu_);
  spdlog::trace("input: paste (Ctrl+V)");
  // A held Super key would turn the chord into a desktop shortcut.
  const auto supers = held_of({KeyClass::Super});
  press_batch(supers, false);
  const bool ctrl_held = !held_of({KeyClass::Control}).empty();
  if (!ctrl_held) {
    sink_->key(kControlL, true);
    sink_->flush();
    std::this_thread::sleep_for(kAfterModifier);
  }
  sink_->key(kV, true);
  sink_->flush();
  std::this_thread::sleep_for(kKeyHold);
  sink_->key(kV, false);
  sink_->flush();
  if (!ctrl_held) {
    std::this_thread::sleep_for(kModifierAfterKey);
    sink_->key(kControlL, false);
    sink_->flush();
  }
  press_batch(supers, true);
}

bool X11Injector::media_key(MediaKey key) {
  uint32_t sym = XF86XK_AudioPlay;  // players take Play as play/pause too
  switch (key) {
    case MediaKey::Play:
    case MediaKey::PlayPause: break;
    case MediaKey::Pause: sym = XF86XK_AudioPause; break;
    case MediaKey::Next: sym = XF86XK_AudioNext; break;
    case MediaKey::Previous: sym = XF86XK_AudioPrev; break;
  }
  std::lock_guard lock(mu_);
  const KeyInfo k{0, sym, KeyClass::Plain};
  if (!sink_->key(k, true)) return false;
  sink_->flush();
  std::this_thread::sleep_for(kKeyHold);
  sink_->key(k, false);
  sink_->flush();
  return true;
}

bool X11Injector::type_text(const std::string& text) {
  // A direct caller holds no lock of its own: the steps are those the host's callers take.
  (void)type_text_paced([this](const std::function<void(InputInjector&)>& fn) { fn(*this); }, text);
  return true;
}

std::chrono::milliseconds X11Injector::char_pace() { return kCharPace; }

void X11Injector::type_piece(const std::string& piece) {
  std::lock_guard lock(mu_);
  // Shift is let go too: on X a held Shift would change the character a key
  // types. A viewer may press one between two pieces: it is let go as well.
  bool let_go = false;
  for (uint16_t code : held_keys_) {
    auto k = key_map_lookup(code);
    if (!k || k->kind == KeyClass::Plain || text_mods_.count(code) != 0) continue;
    sink_->key(*k, false);
    text_mods_.insert(code);
    let_go = true;
  }
  if (let_go) {
    sink_->flush();
    std::this_thread::sleep_for(kAfterModifier);
  }
  for (size_t pos = 0; pos < piece.size();) {
    auto c = text::utf8_next(piece, pos);
    if (!c) {
      ++pos;  // not UTF-8: skip the byte
      continue;
    }
    if (*c == U'\n') {
      const auto ret = *key_map_lookup(kReturnCode);
      sink_->key(ret, true);
      sink_->flush();
      if (held_keys_.count(kReturnCode) == 0) {
        std::this_thread::sleep_for(kKeyHold);
        sink_->key(ret, false);
        sink_->flush();
        std::this_thread::sleep_for(kAfterModifier);
      }
      continue;
    }
    if (!sink_->type_char(*c)) ++text_missing_;
    sink_->flush();
  }
}

size_t X11Injector::text_end() {
  std::lock_guard lock(mu_);
  sink_->text_done();
  sink_->flush();
  const size_t missing = std::exchange(text_missing_, 0);
  // Only what the viewer still holds goes down again.
  std::vector<KeyInfo> mods;
  for (uint16_t code : text_mods_) {
    if (held_keys_.count(code) == 0) continue;
    if (auto k = key_map_lookup(code)) mods.push_back(*k);
  }
  text_mods_.clear();
  if (!mods.empty()) {
    std::this_thread::sleep_for(kAfterModifier);
    press_batch(mods, true);
    std::this_thread::sleep_for(kAfterModifier);
  }
  return missing;
}

std::set<uint16_t> X11Injector::held_keys() {
  std::lock_guard lock(mu_);
  return held_keys_;
}

std::optional<std::pair<int32_t, int32_t>> X11Injector::pointer() {
  std::lock_guard lock(mu_);
  return pointer_;
}

bool X11Injector::pen_near() {
  std::lock_guard lock(mu_);
  return pen_near_;
}

}  // namespace quelt
