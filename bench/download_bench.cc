// A file from the host to the program's own viewer, as a person fetches one
// from the file browser: a test-mode host on loopback is asked for a 64 MiB
// file (`filesFetch`), and the time runs until the viewer has it saved in
// its downloads folder (the stream's head, the copy, the temporary name,
// the rename, the `FileSaved` event). The reference, in the same run: the
// same bytes from a bare WebTransport server to a bare client on one
// one-way stream, read to its end. Both ends' files live on a memory file
// system when there is one, so that the disk's speed stays out of the ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/runtime.h"
#include "bench/bare_wt.h"
#include "bench/bench_host.h"
#include "bench/ratio_main.h"
#include "messages/client_msg.h"
#include "testing/noise.h"
#include "viewer/spawn.h"
#include "webtransport/webtransport.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace quelt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = 64 << 20;
constexpr size_t kChunk = 256 << 10;

const std::vector<uint8_t>& payload() {
  static const std::vector<uint8_t> data = quelt::testing::noise_bytes(kFileBytes, 0);
  return data;
}

template <class P>
bool wait_for(P done, std::chrono::seconds limit = 60s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// A folder of this run on a memory file system when there is one.
fs::path memory_dir(const std::string& what) {
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("quelt-download-bench-" + what + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// The reference: a bare server that answers each datagram of its client
// with the file on a one-way stream, which the client reads to its end.
struct BulkWorld : bench::BareWt {
  BulkWorld() {
    asio::co_spawn(io, serve(this), asio::detached);
    session = connect();
    asio::co_spawn(io, drain(this, session), asio::detached);
  }
  ~BulkWorld() { session.close(0, "done"); }
  static wt::Task<void> serve(BulkWorld* w) {
    for (;;) {
      auto in = co_await w->endpoint.next();
      if (!in) co_return;
      auto s = co_await in->accept();
      if (!s) continue;
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(ex, send_on_request(*s), asio::detached);
    }
  }
  static wt::Task<void> send_on_request(wt::Session s) {
    for (;;) {
      auto ask = co_await s.recv_datagram();
      if (!ask) co_return;
      auto u = co_await s.open_uni();
      if (!u) co_return;
      const auto& bytes = payload();
      for (size_t off = 0; off < bytes.size(); off += kChunk) {
        const size_t n = std::min(kChunk, bytes.size() - off);
        if (!co_await u->write(std::span(bytes).subspan(off, n))) co_return;
      }
      (void)co_await u->finish();
    }
  }
  static wt::Task<void> drain(BulkWorld* w, wt::Session s) {
    for (;;) {
      auto u = co_await s.accept_uni();
      if (!u) co_return;
      size_t total = 0;
      for (;;) {
        auto c = co_await u->read_some(1 << 20);
        if (!c) break;
        total += c->bytes.size();
        if (c->fin) break;
      }
      w->received.store(total);
      w->done.fetch_add(1);
    }
  }

  wt::Session session;
  std::atomic<uint64_t> done{0};
  std::atomic<size_t> received{0};
};

void BM_BareStream(benchmark::State& state) {
  (void)payload();
  BulkWorld w;
  for (auto _ : state) {
    const uint64_t before = w.done.load();
    if (!w.session.send_datagram(std::vector<uint8_t>{1})) return state.SkipWithError("the request didn't go");
    if (!wait_for([&] { return w.done.load() != before; })) return state.SkipWithError("the stream never ended");
    if (w.received.load() != kFileBytes) return state.SkipWithError("the stream was cut short");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

// The saved file's size, once the viewer says it is saved; -1 for a failure.
int64_t wait_saved(viewer::Viewer& v) {
  int64_t size = -2;
  (void)wait_for([&] {
    for (const auto& e : v.shared()->events.drain()) {
      if (const auto* saved = std::get_if<viewer::event::FileSaved>(&e)) size = int64_t(saved->size);
    }
    return size != -2;
  });
  return size;
}

void BM_ViewerDownload(benchmark::State& state) {
  const fs::path root = memory_dir("root"), downloads = memory_dir("downloads");
  std::ofstream(root / "big.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(payload().data()), std::streamsize(kFileBytes));
  ::setenv("QUELT_VIEWER_DOWNLOADS", downloads.c_str(), 1);
  {
    bench::Host host;
    host.extra_env = {"QUELT_FILES_ROOT=" + root.string()};
    if (!host.start(640, 360, "")) return state.SkipWithError("the test host didn't start");
    auto runtime = Runtime::build(2);
    if (!runtime) return state.SkipWithError("no runtime");
    viewer::Target target;
    target.name = target.address = "http://127.0.0.1:" + std::to_string(host.http);
    target.token = host.token;
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(**runtime, target));
    v->shared()->sound_wanted.store(false);
    if (!wait_for([&] { return std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get()); }, 30s)) {
      return state.SkipWithError("the viewer never joined");
    }
    for (auto _ : state) {
      v->send(messages::client::FilesFetch{"big.bin"});
      const int64_t size = wait_saved(*v);
      state.PauseTiming();
      if (size != int64_t(kFileBytes)) {
        state.SkipWithError("the download wasn't saved whole");
        break;
      }
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(downloads, ec)) fs::remove(entry.path(), ec);
      state.ResumeTiming();
    }
    v.reset();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(downloads, ec);
}

}  // namespace

BENCHMARK(BM_BareStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ViewerDownload)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv, {{"BM_ViewerDownload/min_time:2.000/real_time", "BM_BareStream/min_time:2.000/real_time"}});
}
