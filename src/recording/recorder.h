// The working state of one screen recording: the frame sink that turns the
// encoded frames of stream 0 into MP4 samples, one file per run of equal
// sequence parameter sets, and the shared record of what it wrote.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/video_types.h"
#include "messages/server_msg.h"
#include "recording/file_names.h"
#include "recording/mp4_writer.h"
#include "recording/recording_host.h"

namespace quelt {

struct RecordingState {
  std::mutex mu;
  std::vector<std::filesystem::path> files;
  std::optional<std::string> error;
  bool hevc_skipped = false;
};

struct Recorder {
  std::filesystem::path dir;
  std::string stem;
  std::filesystem::path first_path;
  std::unique_ptr<Mp4Writer> writer;
  std::shared_ptr<RecordingState> state;
  uint32_t part = 1;
  bool hevc_warned = false;
  bool counted = false;
  std::shared_ptr<const RecordingHost> host;  // what it was started on
  NameClaim first_claim;                      // keeps first_path from other recordings until it exists

  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();  // takes the recording out of the host's pointer count when it was counted
};

// The recorder's slot: empty once the recording was stopped or failed.
struct RecorderSlot {
  std::mutex mu;
  std::unique_ptr<Recorder> recorder;
  std::atomic<uint64_t> frames_seen{0};  // frames the writer thread took off the channel
};

// The viewer's `error` message when the writer stops: this and the error.
inline constexpr std::string_view kRecordingStoppedPrefix = "Recording stopped: ";

// Sends a message to the viewer that started the recording; false when it is gone.
using ViewerQueue = std::function<bool(messages::ServerMsg)>;

// A recorder for `name` in `folder`, its first file named after the local time.
std::unique_ptr<Recorder> recorder_new(const std::filesystem::path& folder, std::string_view name);

Result<void> recorder_sink_frame(Recorder& recorder, const EncodedFrame& frame);

// Finishes the open file (logged) and releases the recorder.
void recorder_close(std::unique_ptr<Recorder> recorder);

// The body of the thread "recording": frames from the channel into the slot's
// recorder until the channel closes, the slot empties or the sink fails.
void recording_writer_thread(FrameReceiver frames, std::shared_ptr<RecorderSlot> slot,
                             std::shared_ptr<RecordingState> state, std::filesystem::path first_path,
                             ViewerQueue queue);

}  // namespace quelt
