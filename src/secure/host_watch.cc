#include "secure/host_watch.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "capture/video_state.h"
#include "secure/link.h"
#include "secure/socket.h"

namespace quelt {
namespace {

std::mutex g_mu;
std::unique_ptr<SecureLink> g_link;

}  // namespace

void secure_watch_start(FrameSender frames, std::shared_ptr<VideoGlobals> globals) {
  std::lock_guard lock(g_mu);
  if (g_link) return;
  SecureLinkParts parts;
  parts.connect = [](bool* not_roots) { return secure_helper_connect(secure_socket_path(), not_roots); };
  // The greeter has the screen while our own session isn't the seat's active one.
  parts.greeter_up = []() -> std::optional<bool> {
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id == nullptr || *id == '\0') return std::nullopt;
    auto active = logind_session_active(id);
    if (!active) return std::nullopt;
    return !*active;
  };
  parts.active = &globals->secure_capture_active;
  parts.last_bitrate = &globals->last_bitrate;
  // The link points into the flags: they stay while it runs.
  parts.publish = [frames, globals](const SecureFrame& f) mutable {
    auto frame = std::make_shared<EncodedFrame>();
    frame->data = f.payload;
    frame->timestamp_us = f.timestamp;
    frame->keyframe = f.keyframe;
    frame->stream = f.display;
    frames.send(std::move(frame));
  };
  parts.info = [](const std::string& line) { spdlog::info("{}", line); };
  parts.warn = [](const std::string& line) { spdlog::warn("{}", line); };
  g_link = std::make_unique<SecureLink>(std::move(parts));
  g_link->start();
}

void secure_watch_stop() {
  std::unique_ptr<SecureLink> link;
  {
    std::lock_guard lock(g_mu);
    link = std::move(g_link);
  }
}

SecureLink* secure_link() {
  std::lock_guard lock(g_mu);
  return g_link.get();
}

bool secure_helper_send(uint8_t op, std::vector<uint8_t> payload) {
  SecureLink* link = secure_link();
  if (link == nullptr) return false;
  SecureOp out;
  out.op = static_cast<SecureHelperOp>(op);
  auto size = secure_op_payload_size(op);
  if (!size || *size != payload.size()) return false;
  out.len = payload.size();
  std::copy(payload.begin(), payload.end(), out.payload.begin());
  return link->send(out);
}

}  // namespace quelt
