#include "viewer/key_capture.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "input/key_map.h"

namespace quelt::viewer {
namespace {

constexpr uint16_t kMaxPosition = 768;  // past KEY_MAX's useful range

// Keypad Clear and the three volume keys: the host's table gives them by
// meaning rather than by position, so they stay this computer's own.
constexpr uint16_t kNotCaptured[] = {71, 72, 73, 74};

const std::array<int16_t, kMaxPosition>& reverse_table() {
  static const std::array<int16_t, kMaxPosition> table = [] {
    std::array<int16_t, kMaxPosition> t;
    t.fill(-1);
    for (uint16_t code = 0; code <= 126; ++code) {
      if (std::find(std::begin(kNotCaptured), std::end(kNotCaptured), code) != std::end(kNotCaptured)) continue;
      auto info = key_map_lookup(code);
      if (info && info->position != 0 && info->position < kMaxPosition && t[info->position] < 0) {
        t[info->position] = static_cast<int16_t>(code);
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

std::optional<uint16_t> wire_keycode_for_position(uint16_t position) {
  if (position >= kMaxPosition || reverse_table()[position] < 0) return std::nullopt;
  return static_cast<uint16_t>(reverse_table()[position]);
}

uint16_t swap_keycode(uint16_t keycode, bool swap) {
  if (!swap) return keycode;
  switch (keycode) {
    case 55: return 59;
    case 59: return 55;
    case 54: return 62;
    case 62: return 54;
    default: return keycode;
  }
}

KeyCapture::KeyCapture(InputSink sink, std::shared_ptr<const std::atomic<bool>> swap)
    : sink_(std::move(sink)), swap_(std::move(swap)) {}

KeyCapture::Outcome KeyCapture::key(uint16_t position, bool down, bool injected, bool ctrl_and_alt) {
  if (injected) return Outcome::kPassed;
  auto keycode = wire_keycode_for_position(position);
  if (!keycode) return Outcome::kPassed;
  if (down && *keycode == kEscapeKeycode && ctrl_and_alt) return Outcome::kEscape;
  const uint16_t sent = swap_keycode(*keycode, swap_ && swap_->load(std::memory_order_relaxed));
  pressed_.set(sent, down);
  if (down) {
    sink_(KeyDown{sent});
  } else {
    sink_(KeyUp{sent});  // also for a key pressed before the capture began
  }
  return Outcome::kSent;
}

bool KeyCapture::move(float dx, float dy) {
  if (dx == 0 && dy == 0) return false;
  sink_(MouseMoveBy{dx, dy});
  return true;
}

void KeyCapture::release_all() {
  for (size_t k = 0; k < pressed_.size(); ++k) {
    if (pressed_.test(k)) sink_(KeyUp{static_cast<uint16_t>(k)});
  }
  pressed_.reset();
}

}  // namespace quelt::viewer
