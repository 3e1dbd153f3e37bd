// Screen recording: the first captured display (stream 0) written to MP4
// files for as long as the handle lives. A new file (a part) begins whenever
// the stream's sequence parameter set changes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "recording/recorder.h"

namespace quelt {

// The texts a viewer gets around a `record` request.
inline constexpr std::string_view kRecordOwnerOnly = "Only this computer's owner can do that.";
inline constexpr std::string_view kRecordFailedPrefix = "Couldn't record: ";
inline constexpr std::string_view kHostNotReady = "the host isn't ready yet";
// The answer to a `record` request whose start failed: "Couldn't record: " and the error.
inline std::string record_failed_text(const Error& error) { return std::string(kRecordFailedPrefix) + error.message; }

class Recording {
 public:
  ~Recording();  // stops the recording, then releases its capture hold
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // The first file's path, chosen at the start; the file appears with the first usable keyframe.
  const std::filesystem::path& path() const { return path_; }
  // Frames the writer thread has taken off the channel so far.
  uint64_t frames_seen() const { return slot_->frames_seen; }

 private:
  friend Result<std::unique_ptr<Recording>> recording_launch(std::shared_ptr<const RecordingHost>,
                                                             const std::filesystem::path&, std::string_view,
                                                             ViewerQueue);
  friend bool recording_is_active(const Recording&);
  friend void recording_stop(Recording&);
  friend struct RecordingResult recording_finish(std::unique_ptr<Recording>);
  Recording() = default;

  std::filesystem::path path_;
  std::shared_ptr<RecorderSlot> slot_;
  std::shared_ptr<RecordingState> state_;
  std::shared_ptr<void> capture_hold_;
};

struct RecordingResult {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> error;
  bool hevc_skipped = false;
};

// Into the recordings folder of the settings; failures of the writer are
// told to the viewer through `queue` ("Recording stopped: ..." and
// `recording` off).
Result<std::unique_ptr<Recording>> recording_start(std::shared_ptr<const RecordingHost> host, std::string_view name,
                                                   ViewerQueue queue);
// Into `folder`, without a viewer to tell.
Result<std::unique_ptr<Recording>> recording_start_in(std::shared_ptr<const RecordingHost> host,
                                                      const std::filesystem::path& folder, std::string_view name);

bool recording_is_active(const Recording& recording);
void recording_stop(Recording& recording);
// Ends the recording as dropping it does and tells what it wrote.
RecordingResult recording_finish(std::unique_ptr<Recording> recording);

// The shared start of both; `queue` may be empty.
Result<std::unique_ptr<Recording>> recording_launch(std::shared_ptr<const RecordingHost> host,
                                                    const std::filesystem::path& folder, std::string_view name,
                                                    ViewerQueue queue);

}  // namespace quelt
