// The interface through which the host drives screen capture. The capture
// pipeline answers it for the real desktop and the test source in test mode;
// operations that a source has nothing to do for have neutral defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "capture/thumbs.h"
#include "capture/video_types.h"

namespace quelt {

class VideoSource {
 public:
  virtual ~VideoSource() = default;

  // Descriptions of the captured displays or window, in stream order.
  virtual std::vector<DisplayDesc> selected_displays() = 0;
  // A keyframe on one stream position, or on every display when none is given.
  virtual void request_keyframe(std::optional<uint8_t> stream) = 0;
  // Resolves the target, makes it the current selection and describes it.
  virtual Result<std::vector<DisplayDesc>> open_capture(const CaptureTarget& target) = 0;
  // Every present display, in list order.
  virtual Result<std::vector<DisplayDesc>> all_displays() = 0;
  virtual void set_bitrate(uint32_t bits_per_second) = 0;
  // Re-reads the display configuration; run once a second by the host.
  virtual void displays_changed() {}
  // The widths viewers want per stream position (none: native width).
  virtual void set_encode_widths(const std::vector<std::optional<uint64_t>>& widths) { (void)widths; }
  virtual void set_frame_rate(uint32_t hz) = 0;
  // An ICC profile of the display, for lossless crops.
  virtual std::optional<std::vector<uint8_t>> colour_profile() { return std::nullopt; }
  virtual bool supports_windows() { return true; }
  virtual Result<std::vector<WindowEntry>> list_windows() = 0;
  // Returns whether HEVC is now in use.
  virtual bool set_hevc(bool on) {
    (void)on;
    return false;
  }
  // The latest packed picture of a stream (lossless source, or the raw test frame).
  virtual std::shared_ptr<const LosslessPicture> lossless_source(uint8_t stream) = 0;
  // Counts new pictures of a stream, so that a reader can tell a fresh one.
  virtual std::optional<uint64_t> frame_count(uint8_t stream) = 0;
  // A scaled copy of a display's latest picture.
  virtual std::optional<ScaledPicture> screenshot(uint32_t display, Box limit) = 0;
  virtual bool display_present(uint32_t display) {
    (void)display;
    return false;
  }
  virtual void set_lossless(bool on) = 0;
  virtual void set_pointer_in_video(bool on) { (void)on; }
  virtual bool lossless_allowed() { return true; }
  virtual bool set_hevc_422(bool on) {
    (void)on;
    return false;
  }
  virtual bool supports_hevc_422() { return false; }
  virtual bool supports_hevc() { return false; }
  virtual void demand_off() {}
  virtual void demand_on() {}
  virtual bool pauses_when_idle() { return false; }
};

}  // namespace quelt
