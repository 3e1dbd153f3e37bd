// The virtual microphone: a viewer's microphone (type-6 packets) played into
// the playback side of a virtual cable, whose recording side apps on this
// computer pick as their microphone. The host's player keeps one sample
// queue; its thread "quelt-mic" plays it while at least one session has its
// mic on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelt {

class SoundServer;

// One per viewer session: whether its microphone is on, mirrored into a
// shared flag the session's other tasks read.
struct SessionMic {
  bool on = false;
  std::shared_ptr<std::atomic<bool>> shared = std::make_shared<std::atomic<bool>>(false);
};

class MicPlayer {
 public:
  MicPlayer();
  // Stops its thread.
  ~MicPlayer();
  MicPlayer(const MicPlayer&) = delete;
  MicPlayer& operator=(const MicPlayer&) = delete;

  void set_active(SessionMic& session, bool on);
  // A type-6 packet's samples, queued while the player plays.
  void push_samples(const uint8_t* bytes, size_t length);
  // For tests: the queue's length, and whether a playback thread runs.
  size_t queue_length() const;
  bool playing() const;

  struct Queue;

 private:
  std::mutex count_mu_;  // held for a whole set_active
  uint32_t users_ = 0;
  mutable std::mutex state_mu_;
  std::shared_ptr<std::atomic<bool>> handle_;  // the running thread's stop flag
  std::shared_ptr<Queue> queue_;               // shared with the thread
};

// For holders that declare the player without its header.
std::shared_ptr<MicPlayer> mic_player_make();

struct VirtualCable {
  std::string device;     // the playback side's id
  std::string name;       // its name
  std::string apps_name;  // the recording side apps pick
};

// Finds the cable among the outputs of a running sound server.
std::optional<VirtualCable> mic_find_virtual_cable();
std::optional<VirtualCable> mic_find_virtual_cable(SoundServer& server);

// The choice among named outputs (pure), for the finders above.
std::optional<size_t> mic_choose_device(const std::vector<std::string>& names,
                                        const std::optional<std::string>& override_text);
std::string mic_apps_name(const std::string& name);
std::optional<int> mic_match_device(const std::optional<std::string>& override_text, const std::string& name);
std::string device_base_name(const std::string& name);

// Samples a type-6 packet carries, mixed to mono; nothing for a packet to ignore.
std::optional<std::vector<int16_t>> mic_packet_samples(const uint8_t* bytes, size_t length);

// Appends to the queue; past 5760 samples (120 ms) it keeps the newest 1920 (40 ms).
void mic_queue_extend(std::deque<int16_t>& queue, const std::vector<int16_t>& samples);
inline constexpr size_t kMicQueueLimit = 5760;
inline constexpr size_t kMicQueueKeep = 1920;

// Fills `out` (one value per device frame, -1..1) from the queue, stepping
// `position` by 48000 / `device_rate` per frame, and removes what was played.
void mic_queue_take(std::deque<int16_t>& queue, double& position, uint32_t device_rate, std::vector<float>& out,
                    size_t frames);

// The device frames the queue can fill from `position` on.
size_t mic_queue_frames(const std::deque<int16_t>& queue, double position, uint32_t device_rate);

}  // namespace quelt
