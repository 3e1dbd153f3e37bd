#include "video/encode_width.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "testmode/switch.h"
#include "video/video_services.h"

namespace quelt {

namespace {

using Clock = std::chrono::steady_clock;

uint64_t to_u32_range(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint64_t>(v);
}

// Runs its function when the last copy goes, so a dropped job still says it is done.
struct DoneOnDestroy {
  std::function<void()> done;
  DoneOnDestroy() = default;
  DoneOnDestroy(const DoneOnDestroy&) = delete;
  DoneOnDestroy& operator=(const DoneOnDestroy&) = delete;
  ~DoneOnDestroy() {
    if (done) done();
  }
};

void later_loop(VideoServices& video, const ThreadStop& stop) {
  auto& w = video.widths;
  std::unique_lock lock(w.later_mu);
  for (;;) {
    w.later_cv.wait(lock, [&] { return w.later.has_value() || stop.stopped(); });
    if (stop.stopped()) return;
    const auto gen = w.later->first;
    const auto due = w.later->second;
    if (w.later_cv.wait_until(lock, due, [&] { return w.later && w.later->first != gen; })) continue;
    w.later.reset();
    lock.unlock();
    if (w.generation.load() == gen) video.submit([&video](VideoHost& host) { resolution_apply(video, host); });
    lock.lock();
  }
}

void resolution_apply_later(VideoServices& video, uint64_t generation) {
  auto& w = video.widths;
  {
    std::lock_guard lock(w.later_mu);
    w.later = std::make_pair(generation, Clock::now() + kWidthApplyDelay);
    if (!w.later_started) {
      try {
        // Started once; it applies width changes until the services end.
        video.threads().start(
            "quelt-widths", [&video](const ThreadStop& stop) { later_loop(video, stop); },
            [&w] {
              std::lock_guard held(w.later_mu);
              w.later_cv.notify_all();
            });
        w.later_started = true;
      } catch (const std::system_error& e) {
        spdlog::warn("resolution: can't start the deferred apply: {}", e.what());
      }
    }
  }
  w.later_cv.notify_all();
}

}  // namespace

WidthRequest width_request_from_viewport(const std::vector<std::optional<std::array<uint32_t, 2>>>& streams) {
  WidthRequest out;
  const size_t n = std::min(streams.size(), kWidthRequestMaxStreams);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (streams[i])
      out.push_back(StreamBox{(*streams[i])[0], (*streams[i])[1]});
    else
      out.push_back(std::nullopt);
  }
  return out;
}

std::vector<std::optional<uint64_t>> resolution_modes_fold(const std::vector<DisplayDesc>& displays,
                                                           const std::vector<WidthRequest>& requests, bool test_mode) {
  static constexpr double kLadder[] = {0.8, 2.0 / 3.0, 0.5, 0.4, 1.0 / 3.0, 0.25};
  std::vector<std::optional<uint64_t>> out;
  out.reserve(displays.size());
  for (size_t i = 0; i < displays.size(); ++i) {
    const uint64_t W = displays[i].width, H = displays[i].height;
    if (requests.empty()) {
      out.push_back(std::nullopt);
      continue;
    }
    bool native = false;
    uint64_t need = 0;
    for (const auto& r : requests) {
      if (i >= r.size() || !r[i]) {
        native = true;
        break;
      }
      const double aspect = double(W) / double(std::max<uint64_t>(H, 1));
      const double n = std::ceil(std::min(double(r[i]->height) * aspect, double(r[i]->width)));
      need = std::max(need, to_u32_range(n));
    }
    if (native) {
      out.push_back(std::nullopt);
      continue;
    }
    const uint64_t floor = std::min<uint64_t>(test_mode ? 160 : 640, W);
    uint64_t j = W & ~uint64_t{1};
    if (j < need) j = W;
    for (double f : kLadder) {
      uint64_t c = to_u32_range(std::trunc(double(W) * f));
      c = std::max(c, floor) & ~uint64_t{1};
      if (c < j && c >= need) j = c;
    }
    out.push_back(j < W ? std::optional<uint64_t>(j) : std::nullopt);
  }
  return out;
}

std::string encode_widths_text(const std::vector<std::optional<uint64_t>>& widths) {
  std::string s = "[";
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i) s += ", ";
    s += widths[i] ? "Some(" + std::to_string(*widths[i]) + ")" : "None";
  }
  return s + "]";
}

uint64_t resolution_generation(const VideoServices& video) { return video.widths.generation.load(); }

void resolution_request(VideoServices& video, uint64_t viewer, WidthRequest request, std::function<void()> done) {
  if (request.size() > kWidthRequestMaxStreams) request.resize(kWidthRequestMaxStreams);
  {
    auto& m = video.widths;
    std::lock_guard lock(m.mu);
    m.requests[viewer] = std::move(request);
  }
  ++video.widths.generation;
  auto guard = std::make_shared<DoneOnDestroy>();
  guard->done = std::move(done);
  // Dropped with no host published: the guard says done all the same.
  video.submit([&video, guard](VideoHost& host) { resolution_apply(video, host); });
}

void resolution_request_wait(VideoServices& video, uint64_t viewer, WidthRequest request) {
  auto finished = std::make_shared<std::promise<void>>();
  auto f = finished->get_future();
  resolution_request(video, viewer, std::move(request), [finished] { finished->set_value(); });
  f.wait();
}

void resolution_clear_request(VideoServices& video, uint64_t viewer, std::optional<WidthRequest> request) {
  {
    auto& m = video.widths;
    std::lock_guard lock(m.mu);
    if (request) {
      if (request->size() > kWidthRequestMaxStreams) request->resize(kWidthRequestMaxStreams);
      m.requests[viewer] = std::move(*request);
    } else {
      m.requests.erase(viewer);
    }
  }
  resolution_apply_later(video, ++video.widths.generation);
}

void resolution_apply(VideoServices& video, VideoHost& host) {
  if (!host.backend) return;
  const auto displays = host.backend->selected_displays();
  std::vector<WidthRequest> requests;
  {
    auto& m = video.widths;
    std::lock_guard lock(m.mu);
    for (const auto& [key, r] : m.requests) requests.push_back(r);
  }
  const auto widths = resolution_modes_fold(displays, requests, test_mode_enabled());
  spdlog::info("resolution: encoding widths {} (None = native)", encode_widths_text(widths));
  host.backend->set_encode_widths(widths);
}

void display_guard_restore(const DisplayGuard& guard) {
  resolution_clear_request(guard.video(), guard.viewer(), std::nullopt);
  refresh_set_viewer_rate(guard.video(), guard.viewer(), std::nullopt);
}

DisplayGuard::~DisplayGuard() { display_guard_restore(*this); }

}  // namespace quelt
