#include "session/video_requests.h"

#include <spdlog/spdlog.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/task_group.h"
#include "capture/video_state.h"
#include "session/routines.h"
#include "session/side_tasks.h"
#include "video/video_services.h"

namespace quelt::session {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

std::string request_text(const std::vector<std::optional<messages::client::SizePair>>& streams) {
  std::string out = "[";
  for (size_t i = 0; i < streams.size(); ++i) {
    if (i) out += ", ";
    out += streams[i] ? std::to_string((*streams[i])[0]) + "x" + std::to_string((*streams[i])[1]) : "none";
  }
  return out + "]";
}

}  // namespace

std::vector<std::optional<messages::client::SizePair>> viewport_size_cap(
    std::vector<std::optional<messages::client::SizePair>> streams) {
  for (auto& s : streams) {
    if (!s) continue;
    for (auto& side : *s) side = std::min(side, kViewportSideMax);
  }
  return streams;
}

asio::awaitable<void> viewport_request(SessionShared& shared, uint64_t viewer_key, bool sharp_on,
                                       std::vector<std::optional<messages::client::SizePair>> streams,
                                       std::chrono::milliseconds first_limit) {
  if (sharp_on) co_return;
  VideoServices& video = *shared.services->video_services;
  streams = viewport_size_cap(std::move(streams));
  WidthRequest request = width_request_from_viewport(streams);
  uint8_t none = 0;
  if (!shared.video_state.compare_exchange_strong(none, 1)) {
    resolution_clear_request(video, viewer_key, std::move(request));
    co_return;
  }
  spdlog::info("{}: first viewport {}", shared.remote_addr, request_text(streams));
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto ex = co_await asio::this_coro::executor;
  auto applied = std::make_shared<Channel>(ex, 1);
  resolution_request(video, viewer_key, std::move(request),
                     [applied] { applied->try_send(boost::system::error_code{}); });
  asio::steady_timer limit(ex, first_limit);
  auto first = co_await (applied->async_receive(asio::use_awaitable) || limit.async_wait(asio::use_awaitable));
  if (first.index() == 1) spdlog::warn("{}: its first size is taking a while; going on", shared.remote_addr);
  shared.video_state.store(2);
  auto backend = shared.services->video;
  // Only the desktop's capture runs on demand; the test source always draws.
  if (auto state = std::dynamic_pointer_cast<VideoState>(backend)) shared.capture_hold.acquire(state);
  if (backend) backend->request_keyframe(std::nullopt);
}

void refresh_request(const SessionShared& shared, uint64_t viewer_key, double hz) {
  const uint32_t fps = snap_refresh_hz(hz);
  spdlog::info("{}: screen refreshes at {} Hz; asks for {} fps", shared.remote_addr, hz, fps);
  refresh_set_viewer_rate(*shared.services->video_services, viewer_key, fps);
}

void sharp_request(const SessionShared& shared, bool& sharp_on, uint64_t viewer_key, uint64_t viewer_id, bool on) {
  sharp_on = on;
  VideoServices& video = *shared.services->video_services;
  if (on) resolution_clear_request(video, viewer_key, WidthRequest{});
  sharp_set_wish(video, viewer_id, on ? 1 : 0);
  spdlog::info("{}: sharp text {}", shared.remote_addr, on ? "on" : "off");
}

void list_windows_request(const SessionShared& shared, TaskGroup& tasks) {
  tasks.spawn(window_list_send(shared.services ? shared.services->video : nullptr, shared.to_viewer));
}

void thumbs_request(const SessionShared& shared, TaskGroup& tasks, const std::shared_ptr<PreviewState>& previews) {
  if (!previews || previews->busy.exchange(true)) return;
  tasks.spawn(display_previews_send(shared.services ? shared.services->video : nullptr, previews, shared.to_viewer));
}

}  // namespace quelt::session
