// Video to one viewer: frames from the encoders go out as datagrams as they
// arrive, each stream starting on a key frame; the viewer's acknowledgements
// feed the send-rate estimator and, through the session's controller, the
// encoders' bitrate; lost fragments are resent from the session's store.
#pragma once

#include <memory>

#include "session/media.h"

namespace quelt {
class VideoServices;
}
namespace quelt::rate {
class BitrateControl;
}

namespace quelt::session {

// `bitrate` is the host's one bitrate control; it outlives every session.
// The send-rate masks go to `video`'s board, where the encoders read them.
std::unique_ptr<SessionMedia> media_video(const std::shared_ptr<SessionShared>& shared, rate::BitrateControl& bitrate,
                                          std::shared_ptr<VideoServices> video);

}  // namespace quelt::session
