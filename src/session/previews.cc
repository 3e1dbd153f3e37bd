#include "session/previews.h"

#include "base/base64.h"
#include "base/siphash.h"
#include "session/blocking.h"

namespace quelt::session {

namespace asio = boost::asio;

uint64_t preview_hash(std::span<const uint8_t> png) {
  SipHasher h(1, 3, 0, 0);
  h.write_u64_le(png.size());
  h.write(png);
  return h.finish();
}

std::vector<messages::WindowThumb> encode_changed_images(PreviewCache& cache, const std::vector<DisplayThumb>& images) {
  std::vector<messages::WindowThumb> out;
  std::lock_guard lock(cache.mu);
  for (const auto& image : images) {
    const uint64_t hash = preview_hash(image.png);
    auto [it, fresh] = cache.sent.try_emplace(image.id, hash);
    if (!fresh) {
      if (it->second == hash) continue;
      it->second = hash;
    }
    out.push_back({image.id, base64::encode(
                                 std::string_view(reinterpret_cast<const char*>(image.png.data()), image.png.size()))});
  }
  return out;
}

asio::awaitable<void> display_previews_send(std::shared_ptr<VideoSource> backend,
                                            std::shared_ptr<PreviewState> previews, ToViewerSender to_viewer) {
  std::vector<DisplayThumb> images;
  if (backend) {
    auto work = run_blocking([backend] { return thumbs_all_displays(*backend); });
    auto made = co_await std::move(work);
    if (made) images = std::move(*made);
  }
  messages::server::Thumbs msg;
  msg.thumbs = encode_changed_images(previews->cache, images);
  to_viewer.send(std::move(msg));
  previews->busy.store(false);
}

asio::awaitable<void> window_list_send(std::shared_ptr<VideoSource> backend, ToViewerSender to_viewer) {
  messages::server::Windows msg;
  if (backend) {
    auto work = run_blocking([backend] { return backend->list_windows(); });
    auto listed = co_await std::move(work);
    if (listed && listed->ok()) msg.windows = std::move(listed->value());
  }
  to_viewer.send(std::move(msg));
}

}  // namespace quelt::session
