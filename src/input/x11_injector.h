// The injector of the X desktop: viewers' pointer, wheel, keys and text
// replayed through an `InputSink` (XTest in the host), and their pen through
// a virtual pen device while it is in range (x11_injector_pen.cc). Every operation takes
// the injector's own lock, sleeps of the key timing included, so callers on
// several threads are serialised; typed text lets it go between characters. Input always goes to the local desktop:
// there is no second, privileged route on X.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "input/injector.h"
#include "input/input_sink.h"
#include "input/pen.h"

namespace quelt {

// The rectangle of a display of the host's display list, none when it has no entry.
using DisplayRectLookup = std::function<std::optional<ScreenRect>(uint32_t)>;

class X11Injector : public InputInjector {
 public:
  using Clock = std::chrono::steady_clock;
  // The wait after each typed character, so that applications keep up.
  static constexpr std::chrono::milliseconds kCharPace{40};
  // `display`: the host's initial display, the only entry of the stream list.
  // `pen` makes the pen device at the pen's first approach; without one, or
  // when it fails, the pen works as the mouse.
  X11Injector(std::unique_ptr<InputSink> sink, uint32_t display, DisplayRectLookup rects, PenDeviceFactory pen = {});
  ~X11Injector() override;  // releases everything

  void handle_event(const InputEvent& event) override;
  void paste() override;
  void release_all() override;
  void set_stream_displays(std::vector<uint32_t> displays) override;
  void set_pointer_region(std::optional<ScreenRect> region) override;
  void move_to_display(uint32_t display, float x, float y) override;
  // Whole texts pace themselves with the injector's lock let go between characters.
  bool type_text(const std::string& text) override;
  std::chrono::milliseconds char_pace() override;
  void type_piece(const std::string& piece) override;
  size_t text_end() override;
  bool media_key(MediaKey key) override;

  // For tests: the viewer key codes held and the last absolute pointer position.
  std::set<uint16_t> held_keys();
  std::optional<std::pair<int32_t, int32_t>> pointer();
  bool pen_near();

 private:
  void release_locked();
  void move_in_rect(const ScreenRect& rect, float x, float y);
  void mouse_button(uint8_t button, bool down);
  void wheel(float dx, float dy);
  void key(uint16_t code, bool down);
  void press_batch(const std::vector<KeyInfo>& keys, bool down);
  std::vector<KeyInfo> held_of(std::initializer_list<KeyClass> kinds);
  void sleep_until(Clock::time_point t);
  // The pen (x11_injector_pen.cc).
  void pen_event(const Pen& e);
  void pen_leave();
  void pen_inject(PenFrameKind kind);
  // Moves and the left button go to the pen device rather than the mouse.
  bool pen_active() const { return pen_near_ && pen_device_ != nullptr; }

  std::mutex mu_;
  std::unique_ptr<InputSink> sink_;
  DisplayRectLookup rects_;
  std::optional<ScreenRect> region_;
  std::vector<uint32_t> displays_;
  std::optional<Clock::time_point> last_plain_key_at_;
  std::set<uint16_t> held_keys_;
  std::map<uint16_t, Clock::time_point> key_down_at_;
  double carry_v_ = 0, carry_h_ = 0;  // wheel notches not yet sent
  std::optional<std::pair<int32_t, int32_t>> pointer_;
  std::array<bool, 3> buttons_down_{};
  PenDeviceFactory pen_factory_;
  std::unique_ptr<PenDevice> pen_device_;  // made once, at the pen's first approach
  bool pen_failed_ = false;                // never tried again
  std::set<uint16_t> text_mods_;           // modifiers let go for the text being typed
  size_t text_missing_ = 0;                // its characters no key could type
  bool pen_near_ = false;
  PenValues pen_values_;
};

// Rounds half away from zero, saturated to i32; not-a-number gives 0.
int32_t round_saturate(double v);

}  // namespace quelt
