#include "video/video_host.h"

#include <mutex>

namespace quelt {

namespace {

std::mutex g_host_mu;
std::shared_ptr<VideoHost> g_host;

}  // namespace

void video_host_publish(std::shared_ptr<VideoHost> host) {
  std::lock_guard lock(g_host_mu);
  g_host = std::move(host);
}

std::shared_ptr<VideoHost> video_host() {
  std::lock_guard lock(g_host_mu);
  return g_host;
}

void video_host_send(VideoHost& host, const messages::ServerMsg& msg) {
  if (host.to_viewers) host.to_viewers(msg);
}

}  // namespace quelt
