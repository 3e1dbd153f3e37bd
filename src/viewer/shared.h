// One connection of the viewer engine: the handle a caller keeps, and the
// state the session task writes and callers read. Every read copies or takes
// out; no caller holds a lock across its own work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "messages/client_msg.h"
#include "messages/server_msg.h"
#include "proto/framing.h"
#include "viewer/decode.h"
#include "viewer/delay_record.h"
#include "viewer/target.h"

namespace quelt::viewer {

struct LinkConnecting {
  std::string text;
  bool operator==(const LinkConnecting&) const = default;
};
struct LinkLive {
  bool operator==(const LinkLive&) const = default;
};
struct LinkRefused {
  std::string text;
  bool operator==(const LinkRefused&) const = default;
};
using LinkState = std::variant<LinkConnecting, LinkLive, LinkRefused>;

struct ViewerStats {
  std::string codec;
  double fps = 0, mbps = 0, latency_ms = 0;
  uint64_t frames_total = 0;
  uint32_t interval_frames = 0;
  uint64_t interval_bytes = 0;
  double interval_latency_sum = 0;
  uint32_t interval_latency_count = 0;
  double rtt_ms = 0, host_mbps = 0;
  uint64_t dropped_total = 0, keyframes_total = 0, audio_packets = 0;
  uint32_t width = 0, height = 0;
};

struct RemotePointer {
  double x = 0, y = 0;
  uint32_t serial = 0;
  uint8_t stream = 0, flags = 0;
  bool operator==(const RemotePointer&) const = default;
};

struct PicturePatch {
  std::shared_ptr<const std::vector<uint8_t>> picture;  // still encoded
  uint32_t stream = 0;
  uint64_t capture_us = 0;
  uint32_t x = 0, y = 0, w = 0, h = 0, fw = 0, fh = 0;
};

struct HostClip {
  std::string mime;
  std::vector<uint8_t> data;
};

// What travels from the handle to the session task.
namespace command {
struct Input {
  InputEvent event;
};
// A message the engine sends as it is (the user interface's own JSON).
struct Json {
  nlohmann::ordered_json value;
};
struct Message {
  messages::ClientMsg msg;
};
struct Upload {
  std::string path;
  std::optional<std::string> folder;
};
struct Mic {
  bool on = false;
};
struct Blob {
  std::string mime;
  std::vector<uint8_t> data;
  std::string text;
  bool paste = false;
};
}  // namespace command
using ViewerCommand =
    std::variant<command::Input, command::Json, command::Message, command::Upload, command::Mic, command::Blob>;

// Unbounded and never blocking for senders; the session task takes from it.
class CommandQueue {
 public:
  void push(ViewerCommand c);
  std::vector<ViewerCommand> take_all();
  // The oldest waiting command, if any.
  std::optional<ViewerCommand> take();
  // Called (outside the lock) after every push, so a task can wake up.
  void set_wake(std::function<void()> wake);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::deque<ViewerCommand> items_;
  std::function<void()> wake_;
  bool closed_ = false;
};

constexpr size_t kSlots = 4;
constexpr size_t kEventLimit = 1000;
constexpr size_t kPatchLimit = 32;

class ViewerShared {
 public:
  ViewerShared();

  const std::string& grant() const { return grant_; }
  std::atomic<uint32_t> volume_bits;  // a float's bit pattern
  float volume() const;
  void set_volume(float v);

  std::atomic<bool> sound_wanted{true}, video_wanted{true}, ask_token{false}, account_passkey_asked{false};

  // Writers.
  void set_link(LinkState state);
  void push_event(nlohmann::ordered_json event);
  void set_display_frame(size_t slot, PictureRef picture);
  void stats_tick(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  void update_stats(const std::function<void(ViewerStats&)>& fn);
  // One frame's capture-to-picture delay: into the second's mean and the
  // per-frame record.
  void add_delay(double ms);
  void set_displays(std::vector<RemoteDisplay> displays, std::vector<messages::DisplayEntry> display_entries);
  void set_welcome(messages::server::Welcome welcome);
  // Stores the pointer; signals only when `signal`.
  void set_pointer(RemotePointer p, bool signal = true);
  // A patch covering its whole frame replaces the other patches of its
  // stream; past 32 the oldest goes.
  void add_patch(PicturePatch patch);
  // Drops the patches of `stream` captured before `capture_us`.
  void drop_patches_before(uint32_t stream, uint64_t capture_us);
  void set_host_clip(HostClip clip);
  void set_viewport(messages::client::Viewport viewport);
  void set_pass(std::string pass);
  void set_browser_open(std::string url);

  // Readers.
  LinkState link_state() const;
  std::vector<nlohmann::ordered_json> drain_events();
  PictureRef display_frame(size_t slot) const;
  std::vector<RemoteDisplay> displays() const;
  // The welcome's (or the last layout's) `displays`.
  std::vector<messages::DisplayEntry> display_entries() const;
  std::optional<messages::server::Welcome> welcome() const;
  std::optional<RemotePointer> pointer() const;
  std::vector<PicturePatch> picture_patches() const;
  std::optional<HostClip> take_host_clip();
  std::optional<messages::client::Viewport> viewport() const;
  std::optional<std::string> pass() const;
  std::optional<std::string> take_browser_open();
  ViewerStats stats() const;
  // Median, p99, mean and largest of the last frames' delays.
  std::optional<DelayRecord::Summary> delay_summary() const;
  // Starts the per-frame record afresh (the second's mean is left alone).
  void clear_delays();

  // Change signalling: one wake-up per burst of changes.
  bool wait_changed(std::chrono::milliseconds timeout);
  void signal_change();

 private:
  std::string grant_;
  mutable std::mutex link_mu_, events_mu_, frames_mu_, stats_mu_, tick_mu_, displays_mu_, misc_mu_;
  LinkState link_;
  std::deque<nlohmann::ordered_json> events_;
  std::array<PictureRef, kSlots> frames_;
  ViewerStats stats_;
  DelayRecord delays_;  // under stats_mu_
  std::optional<std::chrono::steady_clock::time_point> last_tick_;
  std::vector<RemoteDisplay> displays_;
  std::vector<messages::DisplayEntry> display_entries_;
  std::optional<messages::server::Welcome> welcome_;
  std::optional<RemotePointer> pointer_;
  std::deque<PicturePatch> patches_;
  std::optional<HostClip> host_clip_;
  std::optional<messages::client::Viewport> viewport_;
  std::optional<std::string> pass_, browser_open_;
  std::atomic<bool> changed_{false};
  std::mutex signal_mu_;
  std::condition_variable signal_cv_;
  bool permit_ = false;
};

// The handle a caller keeps; dropping it closes the command queue.
class Viewer {
 public:
  Viewer(Target target, std::shared_ptr<ViewerShared> shared, std::shared_ptr<CommandQueue> commands);
  ~Viewer();
  Viewer(Viewer&&) = default;
  Viewer& operator=(Viewer&&) = default;

  const Target& target() const { return target_; }
  const std::shared_ptr<ViewerShared>& shared() const { return shared_; }

  void send_json(nlohmann::ordered_json value);
  void send(messages::ClientMsg msg);
  void send_input(std::string_view text);
  void send_event(const InputEvent& event);
  void send_blob(std::string mime, std::vector<uint8_t> data, std::string text, bool paste);
  void set_audio(bool on);
  void send_viewport(const std::vector<std::pair<int64_t, int64_t>>& streams);
  void upload(std::string path, std::optional<std::string> folder);
  void mic(bool on);

 private:
  Target target_;
  std::shared_ptr<ViewerShared> shared_;
  std::shared_ptr<CommandQueue> commands_;
};

}  // namespace quelt::viewer
