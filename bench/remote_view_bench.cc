// A browser viewer on the two roads, against one test-mode host of each
// run's own at 60 fps on the animated page: headless Chromium offering
// through the tests' rendezvous service and taking video as an H.264 track
// (WebRTC), and the same page joining over WebTransport and decoding the
// datagrams with WebCodecs. Glass to glass: the stamp drawn into each
// picture, timed on the host's clock through the stamp origin the test host
// publishes, to the picture decoded in the page, and on both roads to the
// picture a <video> element presents (median and p99 of 10 s of frames, at
// 720p and 1080p). Host CPU: the host process's user and system time per
// second for one stream (several viewers are bench_viewer_delay's: the
// browsers here decode about 100 pictures a second in all, however many
// pages or browsers share them, so several would fall behind the host).
// Beside the glass to glass figures, the browser's own counts of where the
// time and the frames went (breakdown_counters). The ratios put each WebRTC
// figure against the WebTransport one timed at the same point. WebRTC needs
// a network namespace (as root): Chromium offers interface addresses, never
// loopback.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "bench/bench_host.h"
#include "bench/ratio_main.h"
#include "bench/source_dir.h"
#include "bench/thread_cpu.h"
#include "rendezvous_fixture.h"
#include "state/host_key.h"
#include "testing/chromium.h"
#include "testing/devtools.h"
#include "testing/free_port.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "tests/host/run_program.h"
#include "viewer/spawn.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = 3s, kMeasure = 10s, kCpuWindow = 5s;

// WebRTC is timed where the track's frames leave the decoder, as the
// WebCodecs road is; kWebRtcShown times the same track where a <video>
// element presents it (requestVideoFrameCallback), which adds the wait for
// the compositor's next frame, and kWebTransportShown the WebCodecs road's
// frames handed to a <video> element the same way.
enum Road : int64_t { kWebRtc = 0, kWebTransport = 1, kWebRtcShown = 2, kWebTransportShown = 3 };
bool over_webtransport(Road road) { return road == kWebTransport || road == kWebTransportShown; }

uint64_t width_for(int64_t height) { return height == 1080 ? 1920 : 1280; }

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double nearest_rank(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(q * double(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// A test-mode host with remote access on, linked to the run's rendezvous
// service, serving the remote test page as rtc.html.
struct Host {
  quelt::testing::RendezvousFixture service;
  quelt::testing::TempDir dir;
  uint16_t http = quelt::testing::free_port(SOCK_STREAM), wt = quelt::testing::free_port(SOCK_DGRAM);
  std::string token = "remote-view-bench-token-0123456789";
  std::unique_ptr<quelt::testing::Child> child;

  std::string log() { return read_text(dir.path() / "logs" / "host.log"); }
  bool start(uint64_t w, uint64_t h) {
    const fs::path config = dir.path() / "config", web = dir.path() / "web";
    fs::create_directories(config / "remote");
    fs::create_directories(web);
    fs::permissions(config, fs::perms::owner_all);
    std::ofstream(config / "token") << token << "\n";
    fs::permissions(config / "token", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(config / "remote" / "enabled") << "1";
    std::error_code ec;
    fs::copy_file(quelt::bench::source_dir() / "tests" / "rtc" / "rtc_page.html", web / "rtc.html", ec);
    if (ec) return false;
    child = std::make_unique<quelt::testing::Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http), "--wt-port",
                                 std::to_string(wt), "--fps", "60", "--log-dir", (dir.path() / "logs").string(),
                                 "--web-dir", web.string()},
        std::vector<std::string>{"QUELT_CONFIG_DIR=" + config.string(), "QUELT_NO_MENUBAR=1",
                                 "QUELT_TEST_SIZE=" + std::to_string(w) + "x" + std::to_string(h),
                                 "QUELT_TEST_BENCH=anim", "QUELT_BASE=" + service.base_url()});
    return child->wait_for([&] { return log().find("remote access ready (host ") != std::string::npos; }, 30s);
  }
  // The public key the host proved itself with, and its id.
  std::string public_key() {
    for (const auto& c : service.connections()) {
      for (const auto& t : c.texts) {
        auto m = json::parse(t, nullptr, false);
        if (m.is_object() && m.value("t", "") == "auth") return m.value("key", "");
      }
    }
    return {};
  }
  std::string host_id() {
    quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", (dir.path() / "config").string());
    auto key = quelt::host_key_load_or_create("host-key.pk8");
    return key.ok() ? key->host_id() : std::string();
  }
  // The stamp's zero on the wall clock.
  std::optional<double> stamp_origin() { return quelt::bench::test_stamp_origin(http); }
  ~Host() {
    if (!child || child->exited()) return;
    ::kill(child->pid(), SIGTERM);
    if (child->wait(15s) < 0) ::kill(child->pid(), SIGKILL);
  }
};

// One Chromium on the host's page, with viewers on either road.
class Viewers {
 public:
  explicit Viewers(Host& host) : host_(host) {
    fs::create_directories(host.dir.path() / "browser");
    const std::string url = "http://127.0.0.1:" + std::to_string(host.http) + "/rtc.html";
    chromium_ = std::make_unique<quelt::testing::Chromium>(
        host.dir.path() / "browser", url,
        std::vector<std::string>{"--remote-debugging-port=0", "--disable-features=WebRtcHideLocalIpsWithMdns",
                                 "--autoplay-policy=no-user-gesture-required"});
    if (!chromium_->started()) return;
    auto page = quelt::testing::devtools_open_page(chromium_->profile_dir(), url);
    if (!page) return;
    devtools_ = std::move(page->devtools);
    session_ = page->session;
  }
  bool ready() const { return devtools_ != nullptr; }
  std::string error() const { return error_; }

  json eval(const std::string& expr) {
    auto r = devtools_->evaluate(session_, expr, 30s);
    if (!r && error_.empty()) error_ = expr.substr(0, 40) + ": " + r.message();
    return r ? *r : json();
  }

  // A viewer of display 0 at w × h on `road`; its id in the page.
  std::optional<int> add(Road road, uint64_t w, uint64_t h) {
    const json size = json::array({w, h});
    if (over_webtransport(road)) {
      const json id = eval("joinDirect(" + json(host_.token).dump() + "," + size.dump() + "," +
                           (road == kWebTransportShown ? "true" : "false") + ")");
      if (!id.is_number()) return std::nullopt;
      ids_.push_back({road, id.get<int>()});
      return id.get<int>();
    }
    const std::string connect =
        "ws://127.0.0.1:" + std::to_string(host_.service.port()) + "/signal/connect/" + host_.host_id();
    const json via = eval("offerVia(" + json(connect).dump() + ",{videos:1})");
    if (!via.is_object() || !via.contains("reply") || via["reply"].value("t", "") != "answer") {
      if (error_.empty()) error_ = "no answer: " + via.dump().substr(0, 200);
      return std::nullopt;
    }
    const int id = via.value("id", 0);
    const std::string p = std::to_string(id);
    const json accepted = eval("acceptAnswer(" + p + "," + via["reply"]["sdp"].dump() + "," +
                               via["reply"]["sig"].dump() + "," + json(host_.public_key()).dump() + ")");
    if (!accepted.value("verified", false)) return std::nullopt;
    eval("waitConnected(" + p + ")");
    eval("channelsOpen(" + p + ")");
    eval("sendControl(" + p + "," + json{{"t", "hello"}, {"token", host_.token}, {"device", "bench page"}}.dump() +
         ")");
    eval("sendControl(" + p + "," + json{{"t", "viewport"}, {"streams", json::array({size})}}.dump() + ")");
    const json watching = eval((road == kWebRtcShown ? "watchVideo(" : "watchDecoded(") + p + ",0)");
    if (watching != true) {
      if (error_.empty()) error_ = "the page can't read the track's frames";
      return std::nullopt;
    }
    ids_.push_back({road, id});
    return id;
  }

  // Every stamped picture a viewer decoded so far: its stamp and when.
  json stamps(Road road, int id) {
    const std::string p = std::to_string(id);
    if (over_webtransport(road)) return eval("directVideo(" + p + ",true)")["stamps"];
    return eval("videoReport(" + p + ",true)")["stamps"];
  }

  // The browser's running totals for one viewer's video (rtcBreakdown or
  // directBreakdown in the page).
  json breakdown(Road road, int id) {
    const std::string p = std::to_string(id);
    return eval(over_webtransport(road) ? "directBreakdown(" + p + ")" : "rtcBreakdown(" + p + ")");
  }

  ~Viewers() {
    if (devtools_) {
      for (const auto& [road, id] : ids_) {
        eval(over_webtransport(road) ? "closeDirect(" + std::to_string(id) + ")"
                                     : "closePeer(" + std::to_string(id) + ")");
      }
    }
    devtools_.reset();
    chromium_.reset();
  }

 private:
  Host& host_;
  std::unique_ptr<quelt::testing::Chromium> chromium_;
  std::unique_ptr<quelt::testing::DevTools> devtools_;
  std::string session_;
  std::string error_;
  std::vector<std::pair<Road, int>> ids_;
};

// The delays of the stamped pictures decoded after `from` (wall ms), each
// picture once: its decode time less its drawing time on the host's clock.
std::vector<double> delays_of(const json& stamps, double origin, double from) {
  constexpr double kWrap = 16'777'216;  // the stamp keeps 24 bits of milliseconds
  std::vector<double> out;
  std::map<int, bool> seen;
  for (const auto& s : stamps) {
    if (!s.value("ok", false) || !s.contains("at")) continue;
    const double at = s["at"].get<double>();
    if (at < from) continue;
    const int counter = s.value("counter", 0);
    if (seen[counter]) continue;
    seen[counter] = true;
    const double expected = at - origin;
    const double ms = s.value("ms", 0.0);
    const double drawn = ms + std::round((expected - ms) / kWrap) * kWrap;
    out.push_back(expected - drawn);
  }
  return out;
}

// Where the time and the frames of the measured window went, from the
// browser's totals before and after it: the jitter buffer's delay, the
// decode time and the spread of a frame's packets per frame, frames a second that arrived whole, were decoded
// and were dropped, and those that never arrived (of the host's 60);
// freezes, NACK, PLI and keyframe requests in the window; the round trip.
void breakdown_counters(benchmark::State& state, const json& before, const json& after, double seconds) {
  auto delta = [&](const char* k) { return after.value(k, 0.0) - before.value(k, 0.0); };
  auto per = [&](const char* total, const char* count) {
    const double n = delta(count);
    return n > 0 ? delta(total) / n * 1000 : 0.0;
  };
  state.counters["jb_ms"] = per("jitterBufferDelay", "jitterBufferEmittedCount");
  state.counters["jb_target_ms"] = per("jitterBufferTargetDelay", "jitterBufferEmittedCount");
  state.counters["decode_ms"] = per("totalDecodeTime", "framesDecoded");
  state.counters["processing_ms"] = per("totalProcessingDelay", "jitterBufferEmittedCount");
  // First to last packet of a frame: what pacing spreads a frame over.
  state.counters["assembly_ms"] = per("totalAssemblyTime", "framesAssembledFromMultiplePackets");
  state.counters["recv_fps"] = delta("framesReceived") / seconds;
  state.counters["decoded_fps"] = delta("framesDecoded") / seconds;
  state.counters["never_fps"] = std::max(0.0, 60 - delta("framesReceived") / seconds);
  state.counters["dropped"] = delta("framesDropped");
  state.counters["freezes"] = delta("freezeCount");
  state.counters["nack"] = delta("nackCount");
  state.counters["pli"] = delta("pliCount") + delta("keyAsks");
  state.counters["lost"] = delta("packetsLost") + delta("gaps");
  state.counters["rtt_ms"] = after.value("rttMs", 0.0);
  state.counters["playout_delay_ext"] = after.value("playoutDelay", false) ? 1 : 0;
}

// The same pictures split where the page received them whole (the last
// packet for WebRTC, the last datagram for WebTransport): drawing to
// received, and received to decoded and shown; medians.
void receive_split_counters(benchmark::State& state, const json& stamps, double origin, double from) {
  constexpr double kWrap = 16'777'216;
  std::vector<double> to_receive, after_receive;
  for (const auto& s : stamps) {
    if (!s.value("ok", false) || !s.contains("at") || !s.contains("recv")) continue;
    const double at = s["at"].get<double>();
    if (at < from) continue;
    const double expected = at - origin, ms = s.value("ms", 0.0);
    const double drawn = ms + std::round((expected - ms) / kWrap) * kWrap;
    const double recv = s["recv"].get<double>() - origin;
    to_receive.push_back(recv - drawn);
    after_receive.push_back(expected - recv);
  }
  if (to_receive.empty()) return;  // a <video> element tells the WebCodecs road's frames no receive time
  state.counters["to_recv_ms"] = nearest_rank(to_receive, 0.5);
  state.counters["recv_to_shown_ms"] = nearest_rank(after_receive, 0.5);
}

const char* netns_fault() {
  static const std::optional<std::string> fault = quelt::testing::enter_test_netns();
  return fault ? fault->c_str() : nullptr;
}

bool skip_without_browser(benchmark::State& state) {
  if (!fs::exists("/usr/bin/chromium")) {
    state.SkipWithError("chromium is not installed");
    return true;
  }
  if (const char* why = netns_fault()) {
    state.SkipWithError((std::string("no network namespace: ") + why).c_str());
    return true;
  }
  return false;
}

void BM_GlassToGlass(benchmark::State& state) {
  if (skip_without_browser(state)) return;
  const Road road = static_cast<Road>(state.range(0));
  const uint64_t h = static_cast<uint64_t>(state.range(1)), w = width_for(state.range(1));
  for (auto _ : state) {
    Host host;
    if (!host.start(w, h)) {
      const std::string why = host.child ? host.child->failure_report() : std::string();
      state.SkipWithError(("the test host didn't start: " + why.substr(0, 1500)).c_str());
      return;
    }
    auto origin = host.stamp_origin();
    Viewers viewers(host);
    if (!origin || !viewers.ready()) {
      state.SkipWithError("no stamp origin or no browser");
      return;
    }
    auto id = viewers.add(road, w, h);
    if (!id) {
      state.SkipWithError(("no viewer: " + viewers.error()).c_str());
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    const double from = wall_ms();
    const json before = viewers.breakdown(road, *id);
    std::this_thread::sleep_for(kMeasure);
    const json after = viewers.breakdown(road, *id);
    const double seconds = (wall_ms() - from) / 1000;
    const json stamps = viewers.stamps(road, *id);
    const std::vector<double> delays = delays_of(stamps, *origin, from);
    if (delays.size() < 60) {
      state.SkipWithError(("too few stamped pictures: " + std::to_string(delays.size())).c_str());
      return;
    }
    const double median = nearest_rank(delays, 0.5);
    state.SetIterationTime(median / 1000);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = nearest_rank(delays, 0.99);
    state.counters["fps"] = double(delays.size()) / std::chrono::duration<double>(kMeasure).count();
    breakdown_counters(state, before, after, seconds);
    receive_split_counters(state, stamps, *origin, from);
  }
}

void BM_HostCpuPerStream(benchmark::State& state) {
  if (skip_without_browser(state)) return;
  const Road road = static_cast<Road>(state.range(0));
  const int64_t count = state.range(1);
  for (auto _ : state) {
    Host host;
    if (!host.start(1280, 720)) {
      state.SkipWithError("the test host didn't start");
      return;
    }
    Viewers viewers(host);
    if (!viewers.ready()) {
      state.SkipWithError("no browser");
      return;
    }
    std::vector<int> ids;
    for (int64_t i = 0; i < count; ++i) {
      auto id = viewers.add(road, 1280, 720);
      if (!id) {
        state.SkipWithError(("no viewer: " + viewers.error()).c_str());
        return;
      }
      ids.push_back(*id);
    }
    std::this_thread::sleep_for(kWarmUp);
    const double from = wall_ms();
    const double before = quelt::bench::process_cpu_seconds(host.child->pid());
    const auto started = Clock::now();
    std::this_thread::sleep_for(kCpuWindow);
    const double used = quelt::bench::process_cpu_seconds(host.child->pid()) - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Every viewer must have been getting pictures, or the figure means nothing.
    auto origin = host.stamp_origin();
    double fps = 0;
    for (int id : ids) {
      const size_t n = origin ? delays_of(viewers.stamps(road, id), *origin, from).size() : 0;
      if (n < 30) {
        state.SkipWithError(("a viewer got too few pictures: " + std::to_string(n)).c_str());
        return;
      }
      fps += double(n) / seconds;
    }
    const double per_stream = used / seconds / double(count);
    state.SetIterationTime(per_stream);
    state.counters["cpu_per_stream"] = per_stream;  // seconds of CPU per second
    state.counters["fps_per_stream"] = fps / double(count);
  }
}

// One host at 720p that both joins below go to, each join a second after
// the last one left, so that both find its display in the same state.
Host* join_host() {
  static std::unique_ptr<Host> host = [] {
    auto made = std::make_unique<Host>();
    if (!made->start(1280, 720)) made.reset();
    return made;
  }();
  return host.get();
}
constexpr auto kBetweenJoins = 1s;

// The program's own viewer through the rendezvous service: from its start
// to its first picture at the full width.
void BM_RemoteJoinOwn(benchmark::State& state) {
  if (skip_without_browser(state)) return;  // the same namespace as the browser's rows
  Host* host = join_host();
  if (host == nullptr) {
    state.SkipWithError("the test host didn't start");
    return;
  }
  const std::string key = host->public_key();
  auto runtime = quelt::Runtime::build(2);
  if (key.empty() || !runtime) {
    state.SkipWithError("no host key or no runtime");
    return;
  }
  quelt::viewer::Target target;
  target.name = "bench";
  target.address = "remote:" + key.substr(0, 12);
  target.token = host->token;
  target.rendezvous = quelt::viewer::RendezvousTarget{host->service.base_url(), key};
  std::vector<double> times;
  for (auto _ : state) {
    std::this_thread::sleep_for(kBetweenJoins);
    const auto start = Clock::now();
    auto viewer = quelt::viewer::viewer_spawn(**runtime, target);
    auto shared = viewer.shared();
    shared->sound_wanted.store(false);
    viewer.send_viewport({{1280, 720}});
    auto whole = [&] {
      auto picture = shared->frames.get(0);
      return picture && picture->width == 1280;
    };
    while (!whole() && Clock::now() - start < 20s) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!whole()) {
      state.SkipWithError("no picture within 20 s");
      return;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1000);
  }
  state.counters["median_ms"] = nearest_rank(times, 0.5);
  state.counters["p99_ms"] = nearest_rank(times, 0.99);
  std::this_thread::sleep_for(300ms);  // the last session closes before the runtime goes
}

// Chromium's join the same way (`remoteJoin` in the page), timed inside the page.
void BM_RemoteJoinChromium(benchmark::State& state) {
  if (skip_without_browser(state)) return;
  Host* host = join_host();
  if (host == nullptr) {
    state.SkipWithError("the test host didn't start");
    return;
  }
  Viewers viewers(*host);
  if (!viewers.ready()) {
    state.SkipWithError("no browser");
    return;
  }
  const std::string connect =
      "ws://127.0.0.1:" + std::to_string(host->service.port()) + "/signal/connect/" + host->host_id();
  std::vector<double> times;
  for (auto _ : state) {
    std::this_thread::sleep_for(kBetweenJoins);
    const json joined = viewers.eval("remoteJoin(" + json(connect).dump() + "," + json(host->public_key()).dump() +
                                     "," + json(host->token).dump() + ",[1280,720])");
    if (!joined.is_object() || !joined.contains("ms")) {
      state.SkipWithError(("the join failed: " + joined.dump().substr(0, 300) + viewers.error()).c_str());
      return;
    }
    viewers.eval("closePeer(" + std::to_string(joined.value("id", 0)) + ")");
    const double ms = joined["ms"].get<double>();
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
  }
  state.counters["median_ms"] = nearest_rank(times, 0.5);
  state.counters["p99_ms"] = nearest_rank(times, 0.99);
}

BENCHMARK(BM_GlassToGlass)
    ->Args({kWebRtc, 720})
    ->Args({kWebTransport, 720})
    ->Args({kWebRtcShown, 720})
    ->Args({kWebTransportShown, 720})
    ->Args({kWebRtc, 1080})
    ->Args({kWebTransport, 1080})
    ->Args({kWebRtcShown, 1080})
    ->Args({kWebTransportShown, 1080})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteJoinOwn)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteJoinChromium)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostCpuPerStream)
    ->Args({kWebRtc, 1})
    ->Args({kWebTransport, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each WebRTC row against the WebTransport row timed at the same point.
  auto pair = [](const std::string& bench, const std::string& arg, int road = kWebRtc, int reference = kWebTransport) {
    const std::string suffix = "/iterations:1/manual_time";
    return std::pair<std::string, std::string>{bench + "/" + std::to_string(road) + "/" + arg + suffix,
                                               bench + "/" + std::to_string(reference) + "/" + arg + suffix};
  };
  return quelt::bench::run_with_ratios(
      argc, argv,
      {pair("BM_GlassToGlass", "720"),
       pair("BM_GlassToGlass", "1080"),
       pair("BM_GlassToGlass", "720", kWebRtcShown, kWebTransportShown),
       pair("BM_GlassToGlass", "1080", kWebRtcShown, kWebTransportShown),
       pair("BM_HostCpuPerStream", "1"),
       // Chromium's join through the service against ours.
       {"BM_RemoteJoinOwn/iterations:10/manual_time", "BM_RemoteJoinChromium/iterations:10/manual_time"}});
}
