// The lossless-crop task of one viewer connection, started after its
// welcome: crops go out on one-way streams of the session while the viewer
// has sharp text on (the task itself is LosslessRunner).
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "capture/video_source.h"
#include "webtransport/webtransport.h"

namespace quelt {
class LosslessRunner;
class VideoServices;
}  // namespace quelt

namespace quelt::session {

class SessionStreamSink;

class LosslessSession {
 public:
  // `viewer` is the key of the viewer's sharp-text wish in `video`; `reset` is set on `losslessReset`.
  LosslessSession(wt::Session conn, boost::asio::any_io_executor ex, std::shared_ptr<VideoSource> backend,
                  std::shared_ptr<VideoServices> video, uint64_t viewer, std::shared_ptr<std::atomic<bool>> reset);
  // Stops the task; a crop being written is given up rather than waited for.
  ~LosslessSession();
  LosslessSession(const LosslessSession&) = delete;
  LosslessSession& operator=(const LosslessSession&) = delete;

 private:
  std::shared_ptr<SessionStreamSink> sink_;
  std::unique_ptr<LosslessRunner> runner_;
};

}  // namespace quelt::session
