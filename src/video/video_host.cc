#include "video/video_host.h"

namespace quelt {

void video_host_send(VideoHost& host, const messages::ServerMsg& msg) {
  if (host.to_viewers) host.to_viewers(msg);
}

}  // namespace quelt
