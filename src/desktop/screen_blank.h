// The privacy screen's darkness on X11: every CRTC's gamma ramp set to black
// through RandR. The X server keeps drawing into its framebuffer, so capture
// still sees the desktop; and no input brings the picture back, as any input
// (a viewer's replayed through XTest included) wakes a monitor put to sleep
// through DPMS.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt {

// One CRTC's ramp as it was before it went black.
struct CrtcRamp {
  uint32_t crtc = 0;
  std::vector<uint16_t> red, green, blue;
  bool operator==(const CrtcRamp&) const = default;
};

// What blanking changed, enough for another process to put it back.
struct BlankSaved {
  std::string display;
  std::vector<CrtcRamp> ramps;
};
std::string blank_saved_text(const BlankSaved& saved);
// None for text that isn't a saved blanking (a damaged file).
std::optional<BlankSaved> blank_saved_parse(std::string_view text);

class ScreenBlank {
 public:
  // A connection of its own to `display` (none: $DISPLAY); refused with the
  // reason when the server has no CRTC with a gamma ramp.
  static Result<std::unique_ptr<ScreenBlank>> open(const std::optional<std::string>& display);
  ~ScreenBlank();
  ScreenBlank(const ScreenBlank&) = delete;
  ScreenBlank& operator=(const ScreenBlank&) = delete;

  // Saves the ramp of every CRTC first seen (a monitor plugged in since, or
  // one of a new length) without changing anything; true when the saved
  // ramps changed. What blank() will darken is saved, and can be written
  // down, before any display goes black.
  bool remember();
  // Every CRTC with a ramp black: a ramp first seen is saved before (as
  // remember() does), one changed since (a colour tool) is set black again,
  // the saved original kept.
  Result<void> blank();
  // Puts every saved ramp back and forgets them.
  void restore();
  const BlankSaved& saved() const { return saved_; }

 private:
  struct Impl;
  explicit ScreenBlank(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  BlankSaved saved_;
};

// Every CRTC's ramp now, of the CRTCs that have one.
Result<std::vector<CrtcRamp>> screen_ramps(const std::optional<std::string>& display);

// Puts back what a process that ended without restoring left black: each
// saved CRTC whose ramp is still black gets its saved ramp (one that isn't
// black, such as on an X server started since, is left alone), and every
// other CRTC whose ramp is wholly black a linear ramp of its size, since no
// saved one is usable for it. The count of ramps set.
Result<size_t> screen_blank_restore(const BlankSaved& saved);

}  // namespace quelt
