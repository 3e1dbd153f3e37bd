// The capture pipeline's state: the display list with one shared slot per
// display ever seen, the current selection, and capture on demand.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/frame_mailbox.h"
#include "capture/picture.h"
#include "capture/video_source.h"

namespace quelt {

class DamageMap;
class JobWorker;
struct PointerShape;

// One display attached to the desktop, as the platform lists it.
struct OutputEntry {
  std::string name;
  double x = 0, y = 0, width = 0, height = 0;
};

struct MonitorEntry {
  std::string name;
  WindowRect rect;
  bool operator==(const MonitorEntry&) const = default;
};

// A top-level window with what the window list filters on.
struct TopLevelWindow {
  uint32_t handle = 0;
  std::string title;
  uint32_t pid = 0;
  bool cloaked = false;  // on another virtual desktop or otherwise hidden by the compositor
  bool visible = false;
  bool app_window = false;  // asks to be shown in the taskbar
  bool tool_window = false;
  bool has_owner = false;
};

// Sorts by name byte-wise (a proper prefix first), then left, top, right, bottom.
void monitors_sort(std::vector<MonitorEntry>& monitors);

// What the pipeline needs of the desktop it captures.
class CapturePlatform {
 public:
  virtual ~CapturePlatform() = default;
  virtual Result<std::vector<OutputEntry>> list_outputs() = 0;
  virtual std::vector<MonitorEntry> list_monitors() = 0;
  // None when the window is gone, minimised or has an empty rectangle.
  virtual std::optional<WindowRect> window_bounds(uint32_t handle) = 0;
  virtual Result<std::vector<WindowEntry>> list_windows() = 0;
  // Every top-level window, front to back; what the window list filters.
  virtual std::vector<TopLevelWindow> top_level_windows() { return {}; }
  // The executable path of a process; none when it can't be read.
  virtual std::optional<std::string> process_image_path(uint32_t pid) {
    (void)pid;
    return std::nullopt;
  }
};

struct DisplaySlot {
  const std::string name;  // the display's identity across changes
  const uint32_t index;

  std::mutex geometry_mu;
  uint64_t width = 0, height = 0;
  double x = 0, y = 0, points_width = 0, points_height = 0;
  bool main = false;
  bool builtin = false;

  std::mutex lossless_mu;
  std::shared_ptr<const LosslessPicture> lossless_source;

  std::atomic<uint64_t> frame_count{0};

  std::mutex latest_mu;
  std::shared_ptr<const ScaledPicture> latest_picture;
  std::chrono::steady_clock::time_point latest_at;

  std::atomic<int32_t> stream{-1};
  std::atomic<uint32_t> window{0};
  // A frame's stream is checked and the frame sent under it, and a switch
  // hands out streams under it: no frame encoded for the stream before a
  // switch goes out after it under the stream's new number.
  std::mutex publish_mu;
  std::atomic<uint32_t> bitrate{0};
  std::atomic<bool> present{true};
  std::atomic<bool> keyframe_wanted{true};

  DisplaySlot(std::string n, uint32_t i) : name(std::move(n)), index(i) {}
  DisplayDesc desc();  // takes the geometry lock
  // Streams this display as `stream` (-1: not at all) of `window` (0: the
  // whole display), from a keyframe when it streams.
  void assign_stream(int32_t stream, uint32_t window);
};

// One capture's flags, shared by its backend, its capture and encode threads
// and what paces its viewers; the threads keep them for as long as they run.
struct VideoGlobals {
  std::atomic<bool> capture_paused{false};
  std::mutex hold_mu;
  std::optional<std::chrono::steady_clock::time_point> capture_hold_until;
  std::atomic<uint32_t> capture_holders{0};
  std::atomic<uint32_t> frame_rate{60};
  std::atomic<bool> lossless_enabled{false};
  std::atomic<uint32_t> last_bitrate{0};
  std::atomic<bool> pointer_in_video{false};
  std::mutex pointer_mu;
  std::optional<std::chrono::steady_clock::time_point> pointer_since;
  // The latest pointer shape of any display, which every capture thread draws.
  std::shared_ptr<const PointerShape> pointer_shape;  // under pointer_mu
  // Set by the secure-desktop watch and in the secure helper.
  std::atomic<bool> secure_capture_active{false};
  std::atomic<bool> secure_helper_idle{false};
  // Send-rate control masks: bit n for stream n < 3, bit 3 for the rest.
  std::atomic<uint8_t> flow_held_streams{0};
  std::atomic<uint8_t> flow_recent_streams{0};
  std::array<std::atomic<uint32_t>, 4> stream_frame_rates{};
  // How long capture lingers after the last hold; a setting only for tests.
  std::chrono::milliseconds linger{10'000};
};

// What a slot streams after a switch: its stream number (-1: none) and window.
struct StreamAssignment {
  int32_t stream = -1;
  uint32_t window = 0;
};

// Hands out `wanted[i]` to `slots[i]` so that no two slots hold one stream
// number at any moment: every slot whose number changes gives it up first,
// then each takes its new one (from a keyframe). Otherwise, for a moment,
// the display giving a stream up could still send its changes after the
// keyframe of the one taking it, and every viewer would decode them against
// the wrong picture. `between` runs after each single step (a test's pause).
void assign_streams(const std::vector<std::shared_ptr<DisplaySlot>>& slots, const std::vector<StreamAssignment>& wanted,
                    const std::function<void()>& between = {});

inline uint8_t stream_bit(int32_t stream) { return static_cast<uint8_t>(1u << (stream < 3 ? stream : 3)); }

// The present display holding the largest part of a window (the later one on a tie).
std::optional<uint32_t> window_display_pick(const WindowRect& bounds,
                                            const std::vector<std::shared_ptr<DisplaySlot>>& slots);

// Starts a new display's two threads; the real pipeline and tests supply their own.
struct DisplayThreadStarter {
  std::function<Result<void>(std::shared_ptr<DisplaySlot>, std::shared_ptr<FrameMailbox>, FrameSender, double scale,
                             uint32_t fps)>
      encode;
  std::function<Result<void>(uint64_t index, std::string name, std::shared_ptr<DisplaySlot>,
                             std::shared_ptr<FrameMailbox>)>
      capture;
};

struct VideoOptions {
  double scale = 1.0;
  uint32_t fps_cap = 60;
  uint32_t initial_bitrate = 20'000'000;
  bool pauses_when_idle = true;
  // Told whether capture now idles, after each change of demand (the host's status).
  std::function<void(bool)> on_idle;
};

// The rectangle of one display in desktop coordinates, for input injection.
struct DisplayInfo {
  double x = 0, y = 0, width = 0, height = 0;
};

class VideoState : public VideoSource, public std::enable_shared_from_this<VideoState> {
 public:
  VideoState(std::shared_ptr<CapturePlatform> platform, DisplayThreadStarter threads, FrameSender frames,
             VideoOptions options, std::shared_ptr<VideoGlobals> globals = nullptr, DamageMap* damage = nullptr);
  ~VideoState() override;

  // VideoSource
  std::vector<DisplayDesc> selected_displays() override;
  void request_keyframe(std::optional<uint8_t> stream) override;
  Result<std::vector<DisplayDesc>> open_capture(const CaptureTarget& target) override;
  Result<std::vector<DisplayDesc>> all_displays() override;
  void set_bitrate(uint32_t bps) override;
  void displays_changed() override;
  void set_frame_rate(uint32_t hz) override;
  Result<std::vector<WindowEntry>> list_windows() override;
  std::shared_ptr<const LosslessPicture> lossless_source(uint8_t stream) override;
  std::optional<uint64_t> frame_count(uint8_t stream) override;
  std::optional<ScaledPicture> screenshot(uint32_t display, Box limit) override;
  bool display_present(uint32_t display) override;
  void set_lossless(bool on) override;
  void set_pointer_in_video(bool on) override;
  void demand_off() override;
  void demand_on() override;
  bool pauses_when_idle() override { return options_.pauses_when_idle; }

  Result<std::vector<std::shared_ptr<DisplaySlot>>> list_displays();
  std::optional<DisplayDesc> window_desc(uint32_t handle);
  void update_demand();
  // Sends an opcode to the secure-desktop helper while it captures.
  void set_secure_sender(std::function<bool(uint8_t, std::vector<uint8_t>)> send) { secure_send_ = std::move(send); }
  VideoGlobals& globals() { return globals_; }  // none given: its own
  // Where display `index` of the list is on the desktop; none past its end.
  std::optional<DisplayInfo> display_rect(uint32_t index);
  // Runs jobs one at a time, in order, on the thread "quelt-encoders".
  void post_job(std::function<void()> job);
  const VideoOptions& options() const { return options_; }

 private:
  Result<void> start_display_threads(std::vector<std::shared_ptr<DisplaySlot>>& slots,
                                     const std::vector<OutputEntry>& outputs);
  void rebuild_display_info(const std::vector<std::shared_ptr<DisplaySlot>>& slots);
  Result<std::vector<uint32_t>> resolve(const CaptureTarget& target,
                                        const std::vector<std::shared_ptr<DisplaySlot>>& slots);
  std::vector<DisplayDesc> selected_locked();

  std::shared_ptr<CapturePlatform> platform_;
  DisplayThreadStarter threads_;
  FrameSender frames_;
  VideoOptions options_;
  std::shared_ptr<VideoGlobals> globals_owner_;
  VideoGlobals& globals_;
  DamageMap* damage_;
  std::function<bool(uint8_t, std::vector<uint8_t>)> secure_send_;

  std::mutex displays_mu_;
  std::optional<std::vector<std::shared_ptr<DisplaySlot>>> displays_;
  std::mutex selection_mu_;
  std::vector<uint32_t> selection_;
  std::mutex monitors_mu_;
  std::vector<MonitorEntry> monitors_;
  std::atomic<bool> demand_{false};
  std::mutex info_mu_;
  std::vector<DisplayInfo> info_;
  std::unique_ptr<JobWorker> jobs_;
};

// A viewer's or recording's hold on capture; dropping it lets capture linger, then stop.
class CaptureHold {
 public:
  explicit CaptureHold(std::shared_ptr<VideoState> backend);
  CaptureHold(const CaptureHold&) = delete;
  CaptureHold& operator=(const CaptureHold&) = delete;
  ~CaptureHold();

 private:
  std::shared_ptr<VideoState> backend_;
};

void capture_linger_run(std::shared_ptr<VideoState> backend);
void capture_demand_release(std::shared_ptr<VideoState> backend);
void capture_demand_job(VideoState& backend);

}  // namespace quelt
