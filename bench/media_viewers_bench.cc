// One display's frames to eight viewers at once against one viewer alone, in
// the same process over loopback: the real session task and video sending,
// our own client reassembling the frames. Measured per frame delivered to
// one viewer: the process CPU time (sender and receivers both), so that a
// ratio near 1 means the cost grows linearly with the viewers. The counter
// `behind` is the most frames any viewer lacked when the run ended (0: every
// viewer kept up).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <spdlog/spdlog.h>

#include "bench/ratio_main.h"
#include "rate/bitrate.h"
#include "session/media_video.h"
#include "session/session_testing.h"
#include "session/shared.h"

namespace {

namespace asio = boost::asio;
using namespace quelt;
using namespace quelt::session;
using namespace std::chrono_literals;
using testing::SessionHarness;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Counts the frames whose every fragment arrived.
struct Receiver {
  wt::Session session;
  std::optional<wt::BidiStream> control;
  std::atomic<uint64_t> whole{0};
  std::map<uint32_t, uint16_t> parts;  // by frame number: fragments so far
};

wt::Task<void> receive(Receiver& r) {
  for (;;) {
    auto d = co_await r.session.recv_datagram();
    if (!d) co_return;
    auto h = proto_fragment_header_read(*d);
    if (!h) continue;
    if (++r.parts[h->sequence] == h->count) {
      r.parts.erase(h->sequence);
      r.whole.fetch_add(1);
    }
  }
}

wt::Task<bool> join(SessionHarness& h, Receiver& r) {
  auto s = co_await wt::connect(h.io(), h.client());
  if (!s) co_return false;
  r.session = *s;
  auto c = co_await testing::open_control(r.session, testing::kOwnerToken);
  if (!c) co_return false;
  r.control = std::move(*c);
  co_return true;
}

void BM_ViewersOfOneDisplay(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const auto viewers = static_cast<size_t>(state.range(0));
  rate::BitrateControl bitrate{8'000'000, [] { return rate::Clock::now(); }, false};
  std::mutex mu;
  // Weak: a session's state must not outlive the harness's runtime.
  std::vector<std::weak_ptr<SessionShared>> shareds;
  SessionHarness h({}, 4, [&](const std::shared_ptr<SessionShared>& shared) {
    shared->video_state.store(2);  // capture held, as the viewport would
    std::lock_guard lock(mu);
    shareds.push_back(shared);
    return media_video(shared, bitrate);
  });
  // After the harness: the sessions' handles go while its runtime runs.
  std::vector<std::unique_ptr<Receiver>> rs;
  std::atomic<size_t> receiving{0};
  for (size_t i = 0; i < viewers; ++i) {
    rs.push_back(std::make_unique<Receiver>());
    if (!h.run(join(h, *rs.back()))) {
      state.SkipWithError("a viewer couldn't join");
      return;
    }
    receiving.fetch_add(1);
    asio::co_spawn(h.io(), receive(*rs.back()), [&](std::exception_ptr) { receiving.fetch_sub(1); });
  }
  SessionHarness::wait_until([&] {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (auto& w : shareds) {
      auto s = w.lock();
      n += s && s->admitted.load() ? 1 : 0;
    }
    return n == viewers;
  });
  // A 1080p stream's frames: a 60 KB key frame, then 20 KB ones, at 60 fps.
  std::mt19937 rng(5);
  auto frame = [&](size_t size, bool key) {
    auto f = std::make_shared<EncodedFrame>();
    f->data.resize(size);
    for (auto& b : f->data) b = static_cast<uint8_t>(rng());
    f->keyframe = key;
    return EncodedFramePtr(f);
  };
  const EncodedFramePtr key = frame(60'000, true);
  const EncodedFramePtr delta = frame(20'000, false);
  constexpr uint64_t kPerRound = 60;
  uint64_t behind = 0;
  for (auto _ : state) {
    std::vector<uint64_t> before;
    for (auto& r : rs) before.push_back(r->whole.load());
    auto got = [&](size_t i) { return rs[i]->whole.load() - before[i]; };
    const double cpu0 = cpu_seconds();
    for (uint64_t i = 0; i < kPerRound; ++i) {
      h.frames().send(i == 0 ? key : delta);
      std::this_thread::sleep_for(16ms);
    }
    SessionHarness::wait_until(
        [&] {
          for (size_t i = 0; i < rs.size(); ++i) {
            if (got(i) < kPerRound) return false;
          }
          return true;
        },
        3s);
    const double cpu = cpu_seconds() - cpu0;
    uint64_t delivered = 0;
    for (size_t i = 0; i < rs.size(); ++i) {
      const uint64_t n = std::min<uint64_t>(got(i), kPerRound);
      behind = std::max(behind, kPerRound - n);
      delivered += n;
    }
    state.SetIterationTime(delivered ? cpu / static_cast<double>(delivered) : 1.0);
  }
  state.counters["behind"] = static_cast<double>(behind);
  for (auto& r : rs) r->session.close(0, "done");
  SessionHarness::wait_until([&] { return web_sessions_running() == 0 && receiving.load() == 0; });
}
BENCHMARK(BM_ViewersOfOneDisplay)->Arg(1)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_ViewersOfOneDisplay/8/iterations:3/manual_time",
                                         "BM_ViewersOfOneDisplay/1/iterations:3/manual_time"}});
}
