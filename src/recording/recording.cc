#include "recording/recording.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/thread_owner.h"
#include "capture/video_source.h"
#include "recording/recording_host.h"
#include "settings/store.h"

namespace quelt {

Result<std::unique_ptr<Recording>> recording_launch(std::shared_ptr<const RecordingHost> host,
                                                    const std::filesystem::path& folder, std::string_view name,
                                                    ViewerQueue queue) {
  if (!host) return make_error(std::string(kHostNotReady));
  std::error_code ec;
  // What the screen showed is this user's alone: a folder made here is too
  // (one the user chose or made keeps its own mode).
  if (std::filesystem::create_directories(folder, ec) && !ec) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  if (ec) return make_error("create " + folder.string() + ": " + ec.message());

  std::unique_ptr<Recorder> recorder = recorder_new(folder, name);
  recorder->host = host;
  if (host->pointer_wanters_change) host->pointer_wanters_change(1);
  recorder->counted = true;

  std::unique_ptr<Recording> rec(new Recording());
  rec->path_ = recorder->first_path;
  rec->state_ = recorder->state;
  rec->slot_ = std::make_shared<RecorderSlot>();
  rec->slot_->recorder = std::move(recorder);
  FrameReceiver frames = host->frames.subscribe();
  if (host->hold_capture) rec->capture_hold_ = host->hold_capture();
  if (host->video) host->video->request_keyframe(0);

  try {
    // Ends when the recording's frames close or its slot lets go; it owns the file it writes. The host's stop
    // closes the recording, so that its file is whole.
    host_threads().start(
        "quelt-recording",
        [frames = std::move(frames), slot = rec->slot_, state = rec->state_, path = rec->path_,
         queue = std::move(queue)](const ThreadStop&) mutable {
          recording_writer_thread(std::move(frames), std::move(slot), std::move(state), std::move(path),
                                  std::move(queue));
        },
        [slot = std::weak_ptr<RecorderSlot>(rec->slot_)] {
          auto held = slot.lock();
          if (!held) return;
          std::unique_ptr<Recorder> taken;
          {
            std::lock_guard lock(held->mu);
            taken = std::move(held->recorder);
          }
          if (taken) recorder_close(std::move(taken));
        });
  } catch (const std::system_error& e) {
    return make_error(std::string("can't start the recording thread: ") + e.what());
  }
  spdlog::info("recording to {}", rec->path_.string());
  return rec;
}

Result<std::unique_ptr<Recording>> recording_start(std::shared_ptr<const RecordingHost> host, std::string_view name,
                                                   ViewerQueue queue) {
  const std::filesystem::path folder = default_recordings_dir(settings_load());
  return recording_launch(std::move(host), folder, name, std::move(queue));
}

Result<std::unique_ptr<Recording>> recording_start_in(std::shared_ptr<const RecordingHost> host,
                                                      const std::filesystem::path& folder, std::string_view name) {
  return recording_launch(std::move(host), folder, name, {});
}

bool recording_is_active(const Recording& rec) {
  std::lock_guard lock(rec.slot_->mu);
  return rec.slot_->recorder != nullptr;
}

void recording_stop(Recording& rec) {
  std::unique_ptr<Recorder> taken;
  {
    std::lock_guard lock(rec.slot_->mu);
    taken = std::move(rec.slot_->recorder);
  }
  if (taken) recorder_close(std::move(taken));
}

Recording::~Recording() {
  recording_stop(*this);
  capture_hold_.reset();
}

RecordingResult recording_finish(std::unique_ptr<Recording> rec) {
  std::shared_ptr<RecordingState> state = rec->state_;
  rec.reset();
  std::lock_guard lock(state->mu);
  return {state->files, state->error, state->hevc_skipped};
}

}  // namespace quelt
