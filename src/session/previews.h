// Display previews and the window list for a viewer's pickers. Previews are
// sent only for displays whose picture changed since this viewer's last
// request, told apart by a SipHash-1-3 of each PNG.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "capture/video_source.h"
#include "messages/server_feature.h"
#include "session/to_viewer.h"
#include "video/display_thumbs.h"

namespace quelt::session {

// The hash of the last PNG sent per display id; entries are never removed.
struct PreviewCache {
  std::mutex mu;
  std::map<uint32_t, uint64_t> sent;
};

// One session's previews: the cache, and the flag that allows one preview task at a time.
struct PreviewState {
  PreviewCache cache;
  std::atomic<bool> busy{false};
};

// SipHash-1-3, zero key, over the length (64-bit little-endian) and then the bytes.
uint64_t preview_hash(std::span<const uint8_t> png);

// The items to send, in list order: the displays whose PNG is new or changed.
// Takes the cache's lock and records every hash.
std::vector<messages::WindowThumb> encode_changed_images(PreviewCache& cache, const std::vector<DisplayThumb>& images);

// Lists the displays and their thumbnails on the blocking pool, queues `thumbs`
// with the changed ones (also when none changed), then clears `busy`.
boost::asio::awaitable<void> display_previews_send(std::shared_ptr<VideoSource> backend,
                                                   std::shared_ptr<PreviewState> previews, ToViewerSender to_viewer);

// Queues `windows` with the backend's window list (empty when listing fails) and no icons.
boost::asio::awaitable<void> window_list_send(std::shared_ptr<VideoSource> backend, ToViewerSender to_viewer);

}  // namespace quelt::session
