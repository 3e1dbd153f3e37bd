// Joining a host over loopback: from the hello being sent to the first
// decoded frame of display 0 (welcome, first viewport, key frame,
// reassembly, decoding), against the hello to the welcome alone in the same
// run. Each join is a new session of a host wired as its start wires it
// (test displays at 60 fps), at 640x360 and at 1280x720.
//
// Two viewers join: our own client (the viewer engine's reassembly with
// resend requests and keyframe requests, OpenH264), and, when Chromium is
// installed, headless Chromium on the WebCodecs test page, one join per page
// load. Median and p99 as counters, and the median time to the first whole
// frame before decoding (`frame_ms`), the same joins counted from before the
// connection's handshake (`with_connect_ms`: our client, as the engine does,
// makes its decoder during the handshake for a host it saw before, so from
// the second join on), the resend and keyframe requests the viewers sent in
// all joins; the ratio lines compare mean times (Chromium against our own
// client, 720p against 360p).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "bench/ratio_main.h"
#include "bench/source_dir.h"
#include "rate/bitrate.h"
#include "session/host_video.h"
#include "session/media_video.h"
#include "session/session_testing.h"
#include "session/shared.h"
#include "testing/chromium.h"
#include "testing/page_result.h"
#include "testing/temp_dir.h"
#include "testmode/pattern.h"
#include "video/video_services.h"
#include "viewer/assembler.h"
#include "viewer/decode.h"

namespace {

namespace asio = boost::asio;
using namespace quelt;
using namespace quelt::session;
using Clock = std::chrono::steady_clock;
namespace st = quelt::session::testing;  // the in-process host and its client
namespace qt = quelt::testing;           // Chromium and folders

struct Host {
  rate::BitrateControl bitrate{8'000'000, [] { return rate::Clock::now(); }, false};
  std::shared_ptr<TestDisplays> displays;
  std::unique_ptr<st::SessionHarness> h;
  std::string size;
  explicit Host(std::string test_size) : size(std::move(test_size)) {
    ::setenv("QUELT_TEST_SIZE", size.c_str(), 1);
    SessionTimings t;
    t.video_fallback = std::chrono::seconds(60);  // video starts with the viewport
    h = std::make_unique<st::SessionHarness>(
        t, 4,
        [this](const std::shared_ptr<SessionShared>& shared) {
          return media_video(shared, bitrate, shared->services->video_services);
        },
        [this](SessionServices& s) {
          displays = testmode_start_pattern(s.frames, 60, 4'000'000, s.video_services->capture);
          (void)displays->open_capture(CaptureTarget::single(0));
          s.video = displays;
          s.host_messages = Broadcast<messages::ServerMsg>::make(64);
          host_video_wire(s, nullptr, nullptr);
        });
  }
  ~Host() {
    h.reset();
    // The drawing threads live on; without a target they only wait.
    for (size_t i = 0; i < displays->targets().size(); ++i) displays->slot(i) = -1;
  }
};

std::unique_ptr<Host> g_host;
Host& host(const std::string& size) {
  if (!g_host || g_host->size != size) {
    g_host.reset();
    g_host = std::make_unique<Host>(size);
  }
  return *g_host;
}

// Our own client's video path: the viewer engine's reassembler (resend mode
// as the welcome offers it), its 10 ms poll, acknowledgements, OpenH264.
struct OwnViewer {
  std::mutex mu;
  viewer::FrameAssembler assembler{viewer::Clock::now()};
  viewer::DecoderSlot slot;
  std::optional<Clock::time_point> first_frame;  // the first whole frame, before decoding
  bool decoded = false;
  bool over = false;  // the join ended, whichever way
  int resend_requests = 0, keyframe_requests = 0;

  void send_events(wt::Session& s) {
    for (const auto& e : assembler.take_events()) {
      resend_requests += std::holds_alternative<viewer::Nack>(e) ? 1 : 0;
      keyframe_requests += std::holds_alternative<viewer::KeyframeRequest>(e) ? 1 : 0;
      auto d = viewer::assembler_event_datagram(e, 0);
      if (!d.empty()) (void)s.send_datagram(d);
    }
  }
  // Decodes what the reassembler completed; true once a picture came out.
  bool pump(wt::Session& s) {
    send_events(s);
    for (auto& f : assembler.take_delivered()) {
      if (!first_frame) first_frame = Clock::now();
      auto out = slot.decode(f);
      if (out.decoded && out.picture) {
        (void)s.send_datagram(viewer::assembler_event_datagram(viewer::Ack{f.frame}, 0));
        decoded = true;
      } else if (!out.decoded) {
        slot.drop_if_broken();
        assembler.request_keyframe(viewer::Clock::now());
      }
    }
    send_events(s);
    return decoded;
  }
};

wt::Task<void> poll_loop(wt::Session s, std::shared_ptr<OwnViewer> v) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
    std::lock_guard lock(v->mu);
    if (v->over || s.is_closed()) co_return;
    v->assembler.poll(std::chrono::duration_cast<std::chrono::milliseconds>(s.rtt()), viewer::Clock::now());
    v->pump(s);
  }
}

struct Join {
  double seconds = -1;               // to the welcome or the first decoded frame; negative on failure
  double frame_seconds = -1;         // to the first whole frame
  double with_connect_seconds = -1;  // from before the connection's handshake to the first decoded frame
  int resend_requests = 0, keyframe_requests = 0;
};

wt::Task<Join> join_once(st::SessionHarness& h, std::string viewport, bool video) {
  Join out;
  const auto client = h.client();
  const std::string address = "127.0.0.1:" + std::to_string(client.port);
  auto v = std::make_shared<OwnViewer>();
  // As the engine does while it connects: a host seen before gets its
  // decoder made for the size it sent last.
  if (video) {
    if (auto size = viewer::stream_size_last_seen(address)) v->slot.prepare(size->width, size->height);
  }
  const auto connecting = Clock::now();
  auto s = co_await wt::connect(h.io(), client);
  if (!s) co_return out;
  const auto start = Clock::now();
  auto c = co_await st::open_control(*s, st::kOwnerToken, R"(,"codecs":["nack"])");
  if (!c) co_return out;
  auto w = co_await st::until<messages::server::Welcome>(*c);
  if (!w) co_return out;
  if (!video) {
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s->close(0, "done");
    co_return out;
  }
  struct Over {
    std::shared_ptr<OwnViewer> v;
    ~Over() {
      std::lock_guard lock(v->mu);
      v->over = true;
    }
  } over{v};
  const auto& welcome = std::get<messages::server::Welcome>(w->back());
  v->assembler.set_nack(welcome.features.nack);
  // As the engine does on its welcome.
  if (!welcome.streams.empty()) {
    const viewer::StreamSize size{static_cast<uint32_t>(welcome.streams[0].width),
                                  static_cast<uint32_t>(welcome.streams[0].height)};
    v->slot.prepare(size.width, size.height);
    viewer::remember_stream_size(address, size);
  }
  if (auto sent = co_await st::send(*c, R"({"t":"viewport","streams":[)" + viewport + "]}"); !sent) {
    std::fprintf(stderr, "viewport: %s\n", sent.message().c_str());
    co_return out;
  }
  // The executor first: g++ 12 destroys temporaries beside a co_await twice.
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, poll_loop(*s, v), asio::detached);
  for (;;) {
    auto d = co_await s->recv_datagram();
    if (!d) {
      std::fprintf(stderr, "datagram: %s\n", d.message().c_str());
      co_return out;
    }
    std::lock_guard lock(v->mu);
    if (d->size() >= 8 && (*d)[0] == static_cast<uint8_t>(DatagramKind::kRetransmit)) {
      // The host's notice that a frame can no longer be sent.
      uint32_t seq = 0;
      for (int i = 3; i >= 0; --i) seq = (seq << 8) | (*d)[4 + i];
      v->assembler.frame_unavailable(seq, viewer::Clock::now());
    } else if (auto head = proto_fragment_header_read(*d); head && head->stream == 0) {
      v->assembler.push_fragment(*head, *d, viewer::Clock::now());
    } else {
      continue;
    }
    if (v->pump(*s)) {
      out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      out.with_connect_seconds = std::chrono::duration<double>(Clock::now() - connecting).count();
      out.frame_seconds = std::chrono::duration<double>(*v->first_frame - start).count();
      out.resend_requests = v->resend_requests;
      out.keyframe_requests = v->keyframe_requests;
      s->close(0, "done");
      co_return out;
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// `with_connect`: the same joins from before the connection's handshake.
void report(benchmark::State& state, std::vector<double> times, const std::vector<double>& frame_times,
            const std::vector<double>& with_connect) {
  std::sort(times.begin(), times.end());
  if (times.empty()) return;
  state.counters["median_ms"] = times[times.size() / 2] * 1e3;
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1e3;
  if (!frame_times.empty()) state.counters["frame_ms"] = median(frame_times) * 1e3;
  if (!with_connect.empty()) state.counters["with_connect_ms"] = median(with_connect) * 1e3;
}

// `idle_before`: each join waits that long first, with nobody watching.
void run(benchmark::State& state, const char* size, const char* viewport, bool video,
         std::chrono::milliseconds idle_before = {}) {
  auto& hh = *host(size).h;
  std::vector<double> times, frame_times, with_connect;
  int resend_requests = 0, keyframe_requests = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(idle_before);
    auto f = asio::co_spawn(hh.io(), join_once(hh, viewport, video), asio::use_future);
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // The join's coroutine still runs and refers to this run's host: no way on.
      std::fprintf(stderr, "%s: nothing in 20 s\n", size);
      std::abort();
    }
    const Join j = f.get();
    if (j.seconds < 0) {
      state.SkipWithError("the join failed");
      break;
    }
    state.SetIterationTime(j.seconds);
    times.push_back(j.seconds);
    if (j.frame_seconds >= 0) frame_times.push_back(j.frame_seconds);
    if (j.with_connect_seconds >= 0) with_connect.push_back(j.with_connect_seconds);
    resend_requests += j.resend_requests;
    keyframe_requests += j.keyframe_requests;
  }
  if (video) {
    state.counters["resend_requests"] = resend_requests;
    state.counters["keyframe_requests"] = keyframe_requests;
  }
  report(state, std::move(times), frame_times, with_connect);
}

// Headless Chromium on the WebCodecs page from a file: one join per page
// load, as many loads as iterations in one browser run before the timing
// loop, then one benchmark iteration per load, timed by that join.
// `idle_before` as for `run`: the page waits that long before each join.
void run_chromium(benchmark::State& state, const char* size, std::chrono::milliseconds idle_before = {}) {
  const auto loads = static_cast<size_t>(state.max_iterations);
  if (!std::filesystem::exists("/usr/bin/chromium")) {
    state.SkipWithError("chromium is not installed");
    return;
  }
  auto& hh = *host(size).h;
  const auto client = hh.client();
  std::string hash;
  for (uint8_t b : client.cert_hashes.at(0)) {
    static const char* digits = "0123456789abcdef";
    hash += digits[b >> 4];
    hash += digits[b & 15];
  }
  const std::string page = (bench::source_dir() / "tests" / "host" / "webcodecs_page.html").string();
  const std::string url = "file://" + page + "?port=" + std::to_string(client.port) + "&hash=" + hash +
                          "#frames=1&loads=" + std::to_string(loads) + "&idle=" + std::to_string(idle_before.count()) +
                          "&token=" + st::kOwnerToken;
  qt::TempDir dir;
  std::optional<nlohmann::json> r;
  {
    qt::Chromium chromium(dir.path(), url);
    for (int i = 0; i < 1800 && !r && chromium.started(); ++i) {
      r = qt::page_result(chromium.log_all(), "webcodecs result");
      if (!r) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!r) std::fprintf(stderr, "%s\n", chromium.log_tail().c_str());
  }
  if (!r || r->contains("error") || r->contains("unsupported")) {
    state.SkipWithError(r ? r->dump().c_str() : "the page reported nothing");
    return;
  }
  std::vector<double> times, frame_times, with_connect;
  for (const auto& ms : r->at("joinMs")) {
    if (ms.is_number()) times.push_back(ms.get<double>() / 1e3);
  }
  const auto& connect_ms = r->value("connectMs", nlohmann::json::array());
  for (size_t k = 0; k < connect_ms.size() && k < times.size(); ++k) {
    if (connect_ms[k].is_number()) with_connect.push_back(times[k] + connect_ms[k].get<double>() / 1e3);
  }
  for (const auto& ms : r->at("frameMs")) {
    if (ms.is_number()) frame_times.push_back(ms.get<double>() / 1e3);
  }
  if (times.size() != loads) {
    state.SkipWithError(("joins missing: " + r->dump()).c_str());
    return;
  }
  double resend_requests = 0, keyframe_requests = 0;
  for (const auto& n : r->at("resends")) resend_requests += n.is_number() ? n.get<double>() : 0;
  for (const auto& n : r->at("keyRequestsAll")) keyframe_requests += n.is_number() ? n.get<double>() : 0;
  state.counters["resend_requests"] = resend_requests;
  state.counters["keyframe_requests"] = keyframe_requests;
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++]);
  report(state, std::move(times), frame_times, with_connect);
}

void BM_JoinToWelcome(benchmark::State& state) { run(state, "640x360", "[640,360]", false); }
void BM_JoinToFirstFrame(benchmark::State& state) { run(state, "640x360", "[640,360]", true); }
void BM_ChromiumJoinToFirstFrame(benchmark::State& state) { run_chromium(state, "640x360"); }
void BM_JoinToFirstFrame720(benchmark::State& state) { run(state, "1280x720", "[1280,720]", true); }
void BM_ChromiumJoinToFirstFrame720(benchmark::State& state) { run_chromium(state, "1280x720"); }
// Past the five seconds a display nobody watches keeps its encoder: each
// join meets a display that makes a fresh one.
void BM_JoinToFirstFrame720AfterIdle(benchmark::State& state) {
  run(state, "1280x720", "[1280,720]", true, std::chrono::milliseconds(6000));
}
// The same for Chromium, so that both meet the display in the same state.
void BM_ChromiumJoinToFirstFrame720AfterIdle(benchmark::State& state) {
  run_chromium(state, "1280x720", std::chrono::milliseconds(6000));
}

// Benchmarks of one size run together, so that each host is made once.
BENCHMARK(BM_JoinToWelcome)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_JoinToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ChromiumJoinToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_JoinToFirstFrame720)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ChromiumJoinToFirstFrame720)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_JoinToFirstFrame720AfterIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ChromiumJoinToFirstFrame720AfterIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(std::getenv("QUELT_BENCH_LOG") ? spdlog::level::info : spdlog::level::warn);
  int rc = quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_JoinToFirstFrame/iterations:30/manual_time", "BM_JoinToWelcome/iterations:30/manual_time"},
       {"BM_ChromiumJoinToFirstFrame/iterations:20/manual_time", "BM_JoinToFirstFrame/iterations:30/manual_time"},
       {"BM_JoinToFirstFrame720/iterations:30/manual_time", "BM_JoinToFirstFrame/iterations:30/manual_time"},
       {"BM_ChromiumJoinToFirstFrame720/iterations:20/manual_time", "BM_JoinToFirstFrame720/iterations:30/manual_time"},
       {"BM_JoinToFirstFrame720/iterations:30/manual_time", "BM_JoinToFirstFrame720AfterIdle/iterations:5/manual_time"},
       {"BM_ChromiumJoinToFirstFrame720AfterIdle/iterations:5/manual_time",
        "BM_JoinToFirstFrame720AfterIdle/iterations:5/manual_time"}});
  g_host.reset();
  return rc;
}
