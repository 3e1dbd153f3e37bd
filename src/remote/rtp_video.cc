#include "remote/rtp_video.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

#include "base/ascii.h"
#include "base/log.h"
#include "base/task_group.h"
#include "base/text.h"
#include "rate/demand.h"

namespace quelt::remote {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of the first "profile-level-id=" piece, lower-cased.
std::optional<std::string> profile_of(std::string_view fmtp) {
  while (true) {
    size_t semi = fmtp.find(';');
    std::string_view piece = text::trim_ascii(fmtp.substr(0, semi));
    if (piece.starts_with("profile-level-id=")) return lower(piece.substr(17));
    if (semi == std::string_view::npos) return std::nullopt;
    fmtp.remove_prefix(semi + 1);
  }
}

constexpr std::string_view kProfiles[] = {"6400", "640c", "4d00", "42e0", "4200"};

}  // namespace

Result<uint8_t> rtp_choose_payload(const std::vector<rtc::RtpCodec>& negotiated) {
  std::vector<const rtc::RtpCodec*> candidates;
  for (const auto& c : negotiated) {
    if (lower(c.mime) == "video/h264" && c.fmtp.find("packetization-mode=1") != std::string::npos) {
      candidates.push_back(&c);
    }
  }
  if (candidates.empty()) return make_error("no H.264 negotiated");
  for (std::string_view prefix : kProfiles) {
    for (const auto* c : candidates) {
      auto profile = profile_of(c->fmtp);
      if (profile && profile->starts_with(prefix)) return c->payload_type;
    }
  }
  return candidates.front()->payload_type;
}

std::chrono::microseconds rtp_frame_duration(std::optional<uint64_t> last_us, uint64_t timestamp_us) {
  if (!last_us) return 16'667us;
  const uint64_t gap = timestamp_us > *last_us ? timestamp_us - *last_us : 0;
  return std::chrono::microseconds(std::clamp<uint64_t>(gap, 1'000, 1'000'000));
}

uint32_t rtp_cap_from_estimate(double estimate_bps) {
  const double cap = 0.85 * estimate_bps;
  if (!(cap > 0)) return 0;
  if (cap >= 4'294'967'295.0) return 4'294'967'295u;
  return static_cast<uint32_t>(cap);
}

std::optional<std::chrono::microseconds> RtpDisplayGate::admit(const EncodedFrame& frame, bool video_wanted) {
  if (frame.stream > 3) return std::nullopt;
  const size_t d = frame.stream;
  if (!video_wanted || frame.hevc) {
    started_[d] = false;
    return std::nullopt;
  }
  if (!started_[d] && !frame.keyframe) return std::nullopt;
  started_[d] = true;
  auto duration = rtp_frame_duration(last_[d], frame.timestamp_us);
  last_[d] = frame.timestamp_us;
  return duration;
}

void RtpDisplayGate::lagged() { started_.fill(false); }

bool KeyframeThrottle::allow(Clock::time_point now) {
  if (last_ && now - *last_ < 1s) return false;
  last_ = now;
  return true;
}

namespace {

asio::awaitable<void> keyframe_listener(rtc::VideoTrack track, uint8_t display,
                                        std::function<void(std::optional<uint8_t>)> request) {
  KeyframeThrottle throttle;
  for (;;) {
    auto batch = co_await track.read_feedback();
    if (!batch) co_return;
    if (!throttle.allow(Clock::now())) continue;
    spdlog::debug("remote video: keyframe requested for display {}", display);
    if (request) request(display);
  }
}

struct FramesReady {};
struct CapTick {};
struct VideoChanged {
  Result<bool> wanted;
};
using Event = std::variant<FramesReady, CapTick, VideoChanged>;

asio::awaitable<Result<void>> stream(RtpVideoArgs& args, TaskGroup& tasks) {
  auto ex = co_await asio::this_coro::executor;
  if (!args.subscribe_frames || !args.subscribe_frames()) co_return make_error("server not running");
  // Admission first: until then nothing goes. The subscription comes after
  // it, as a receiver held through a long wait would only ever lag.
  while (!args.admitted.get_seen()) {
    auto next = co_await args.admitted.changed();
    if (!next) co_return make_error("channel closed");
  }
  std::optional<FrameReceiver> frames = args.subscribe_frames();
  if (!frames) co_return make_error("server not running");
  struct Entry {
    rtc::VideoTrack track;
    uint8_t payload_type;
  };
  std::array<std::optional<Entry>, 4> entries;
  for (const auto& t : args.tracks) {
    auto pt = rtp_choose_payload(t.track.negotiated_codecs());
    if (!pt) co_return pt.error();
    spdlog::info("remote video: display {} as RTP (payload type {})", t.display, *pt);
    tasks.spawn_until_end(keyframe_listener(t.track, static_cast<uint8_t>(t.display), args.request_keyframe));
    if (t.display < entries.size()) entries[t.display] = Entry{t.track, *pt};
  }
  if (args.request_keyframe) args.request_keyframe(std::nullopt);

  auto made = rtc::AsyncQueue<Event>::make(ex);
  auto events_in = std::make_shared<rtc::AsyncQueue<Event>::Sender>(std::move(made.first));
  auto events = std::move(made.second);
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  frames->set_notify([events_in, stopped] {
    if (!*stopped) events_in->push(FramesReady{});
  });
  auto timer = std::make_shared<asio::steady_timer>(ex);
  tasks.spawn_until_end([](auto timer, auto events_in, auto stopped) -> asio::awaitable<void> {
    auto next = Clock::now();
    while (!*stopped) {
      timer->expires_at(next);
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      if (*stopped || !events_in->push(CapTick{})) co_return;
      next += 500ms;
    }
  }(timer, events_in, stopped));
  tasks.spawn_until_end([](auto video, auto events_in, auto stopped) -> asio::awaitable<void> {
    for (;;) {
      auto v = co_await video.changed();
      bool last = !v.ok();
      if (*stopped || !events_in->push(VideoChanged{std::move(v)}) || last) co_return;
    }
  }(args.video.clone(ex), events_in, stopped));
  struct Stop {
    std::shared_ptr<std::atomic<bool>> stopped;
    std::shared_ptr<asio::steady_timer> timer;
    ~Stop() {
      *stopped = true;
      timer->cancel();
    }
  } stop{stopped, timer};

  RtpDisplayGate gate;
  uint64_t bytes_sent = 0;
  auto window_start = Clock::now();
  bool cap_set = false;
  events_in->push(FramesReady{});  // frames sent before the hook was set
  for (;;) {
    auto event = co_await events.next();
    if (!event) co_return Result<void>{};
    if (std::holds_alternative<FramesReady>(*event)) {
      for (;;) {
        auto got = frames->try_recv();
        if (got.status == FrameBroadcast::Status::kEmpty) break;
        if (got.status == FrameBroadcast::Status::kClosed) co_return Result<void>{};
        if (got.status == FrameBroadcast::Status::kLagged) {
          gate.lagged();
          if (args.request_keyframe) args.request_keyframe(std::nullopt);
          continue;
        }
        const EncodedFrame& frame = **got.value;
        if (frame.stream > 3 || !entries[frame.stream]) continue;
        auto duration = gate.admit(frame, args.video.get());
        if (!duration) continue;
        bytes_sent += frame.data.size();
        auto& entry = *entries[frame.stream];
        auto wrote = entry.track.write_sample(frame.data, *duration, entry.payload_type);
        if (!wrote) co_return wrote.error();
      }
    } else if (std::holds_alternative<CapTick>(*event)) {
      const double estimate = args.estimate ? args.estimate->get() : 0;
      if (args.video.get()) {
        if (args.demand) args.demand->video_demand_set(args.peer_id, true, rtp_cap_from_estimate(estimate));
        cap_set = true;
      } else if (cap_set) {
        if (args.demand) args.demand->video_demand_set(args.peer_id, false, 0);
        cap_set = false;
      }
      const auto elapsed = std::chrono::duration<double>(Clock::now() - window_start).count();
      if (elapsed >= 10) {
        spdlog::info("remote video: estimate {:.1f} Mb/s, sending {:.1f} Mb/s", estimate / 1e6,
                     static_cast<double>(bytes_sent) * 8 / elapsed / 1e6);
        bytes_sent = 0;
        window_start = Clock::now();
      }
    } else if (auto* changed = std::get_if<VideoChanged>(&*event)) {
      if (!changed->wanted) co_return Result<void>{};
      if (*changed->wanted && args.request_keyframe) args.request_keyframe(std::nullopt);
    }
  }
}

}  // namespace

asio::awaitable<void> rtp_video_task(RtpVideoArgs args) {
  // The feedback, cap and video watchers are the stream's: their waits end
  // with it, and it is over once they are.
  TaskGroup tasks(co_await asio::this_coro::executor);
  auto ended = co_await stream(args, tasks);
  tasks.end();
  co_await tasks.join();
  if (!ended) spdlog::info("remote video ended: {}", log_escape(ended.message()));
}

}  // namespace quelt::remote
