// What one host keeps of its viewers' video wishes and what it decided of
// them: the capture's flags, the codec, sharp text, the frame rate, the
// encoding widths and the pointer. The host builds one and hands it to its sessions and its agents;
// a test builds its own, so nothing carries over from another host.
//
// The decisions run as jobs, one at a time, on a worker of these services,
// against the host published last; before a publish they only change their
// tables.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "capture/video_state.h"
#include "rate/flow_masks.h"
#include "video/codec_choice.h"
#include "video/cursor_thread.h"
#include "video/encode_width.h"
#include "video/refresh_rate.h"
#include "video/sharp_text.h"
#include "video/video_host.h"

namespace quelt {

class JobWorker;
class ThreadOwner;

class VideoServices {
 public:
  VideoServices();
  // Stops the threads, then runs the jobs already queued.
  ~VideoServices();
  VideoServices(const VideoServices&) = delete;
  VideoServices& operator=(const VideoServices&) = delete;

  // Replaced as a whole, never changed in place; none: decisions queue nothing.
  void publish(std::shared_ptr<VideoHost> host);
  std::shared_ptr<VideoHost> host() const;
  // Queues `job` with the published host; dropped when none is published.
  void submit(std::function<void(VideoHost&)> job);
  // Queues `job` whatever is published (a wait for the worker to run dry).
  void submit_plain(std::function<void()> job);
  // Threads that end with these services (the deferred widths, the cursor).
  ThreadOwner& threads();
  // They stop with `owner` too (the host's, at its stop).
  void stop_with(ThreadOwner& owner);

  // The capture's flags, shared with the desktop's or test pattern's threads,
  // and the board where the viewers' send-rate masks meet in them.
  const std::shared_ptr<VideoGlobals> capture = std::make_shared<VideoGlobals>();
  rate::FlowMaskBoard flow_masks{&capture->flow_held_streams, &capture->flow_recent_streams};
  CodecTable codec;
  SharpTable sharp;
  RateTable refresh;
  WidthTable widths;
  CursorWatch cursor;
  PointerGlobals pointer;
  PointerMode pointer_mode;
  CursorLatest cursor_latest;

 private:
  mutable std::mutex host_mu_;
  std::shared_ptr<VideoHost> host_;
  std::mutex jobs_mu_;
  std::unique_ptr<JobWorker> jobs_;
  bool closed_ = false;
  std::shared_ptr<ThreadOwner> threads_;
};

// For holders that declare the services without their header.
std::shared_ptr<VideoServices> video_services_make();

}  // namespace quelt
