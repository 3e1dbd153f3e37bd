// The one object that replays viewers' input on this computer. The host
// holds one behind a lock of its shared state and calls every operation with
// that lock held; test mode puts a recorder in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/framing.h"

namespace quelt {

// A rectangle in desktop points.
struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The keyboard's media keys, for the viewer's media controls.
enum class MediaKey : uint8_t { Play, Pause, PlayPause, Next, Previous };

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  virtual void handle_event(const InputEvent& event) = 0;
  // Pastes what the clipboard holds, as Ctrl+V.
  virtual void paste() = 0;
  // Lets go of held buttons, keys and pen contact.
  virtual void release_all() = 0;
  // The display behind each stream slot, in slot order; releases everything first.
  virtual void set_stream_displays(std::vector<uint32_t> displays) = 0;
  // While set, pointer fractions land on this rectangle (a captured window).
  virtual void set_pointer_region(std::optional<ScreenRect> region) = 0;
  virtual void move_to_display(uint32_t display, float x, float y) = 0;
  // False when the text could not be typed as text; the caller then sends key presses.
  virtual bool type_text(const std::string& text) = 0;
  // An injector that types at a pace: the host's callers hand it one
  // character at a time (`type_piece`), wait this long after each with no lock
  // held, and end with `text_end` (input/typing.h). Zero: the whole text goes
  // to `type_text` at once.
  virtual std::chrono::milliseconds char_pace() { return {}; }
  virtual void type_piece(const std::string& piece) { (void)piece; }
  // Gives back what the typing borrowed and presses again the modifiers it
  // let go; the number of the text's characters that had no key.
  virtual size_t text_end() { return 0; }
  // Presses and lets go of a media key; false where there are none to press.
  virtual bool media_key(MediaKey key) {
    (void)key;
    return false;
  }
};

}  // namespace quelt
