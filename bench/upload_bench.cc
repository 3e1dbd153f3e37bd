// A viewer's file upload over a real loopback session (the upload stream
// with its header, the copy loop, the temporary file, the sync and the
// rename, until the viewer is told `fileSaved`) against the same bytes on a
// bare one-way WebTransport stream read to its end, the transport's bulk
// figure, in the same process. The files land on a memory file system when
// there is one, so that the disk's own speed stays out of the ratio.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_wt.h"
#include "bench/ratio_main.h"
#include "session/upload_streams.h"
#include "session/upload_testing.h"
#include "testing/noise.h"
#include "testmode/switch.h"
#include "webtransport/cert.h"
#include "webtransport/webtransport.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace quelt;
using namespace std::chrono_literals;

constexpr size_t kFileBytes = 64 << 20;
constexpr size_t kChunk = 64 << 10;

const std::vector<uint8_t>& payload() {
  static const std::vector<uint8_t> data = quelt::testing::noise_bytes(kFileBytes, 0);
  return data;
}

wt::Task<bool> write_all(wt::SendStream& s, std::span<const uint8_t> bytes) {
  for (size_t off = 0; off < bytes.size(); off += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - off);
    if (!co_await s.write(bytes.subspan(off, n))) co_return false;
  }
  co_return true;
}

template <class P>
bool wait_for(P done) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// The reference: one-way streams read to their end by a bare session.
struct BulkWorld : bench::BareWt {
  BulkWorld() {
    asio::co_spawn(io, serve(this), asio::detached);
    session = connect();
  }
  static wt::Task<void> serve(BulkWorld* w) {
    for (;;) {
      auto in = co_await w->endpoint.next();
      if (!in) co_return;
      auto s = co_await in->accept();
      if (!s) continue;
      // The executor first: g++ 12 destroys temporaries beside a co_await twice.
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(ex, drain(w, *s), asio::detached);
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
        if (c->fin) {
          w->received.store(total);
          w->done.fetch_add(1);
          break;
        }
      }
    }
  }

  wt::Session session;
  std::atomic<uint64_t> done{0};
  std::atomic<size_t> received{0};
};

wt::Task<bool> send_bulk(wt::Session s) {
  auto u = co_await s.open_uni();
  if (!u) co_return false;
  if (!co_await write_all(*u, payload())) co_return false;
  co_return static_cast<bool>(co_await u->finish());
}

void BM_BulkStream(benchmark::State& state) {
  BulkWorld w;
  (void)payload();
  for (auto _ : state) {
    const uint64_t before = w.done.load();
    if (!asio::co_spawn(w.io, send_bulk(w.session), asio::use_future).get()) state.SkipWithError("bulk send failed");
    if (!wait_for([&] { return w.done.load() != before; })) state.SkipWithError("bulk stream never ended");
    if (w.received.load() != kFileBytes) state.SkipWithError("bulk stream cut short");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

// Where uploaded files go: a memory file system when there is one.
fs::path upload_root() {
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("quelt-upload-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

wt::Task<bool> send_upload(wt::Session s) {
  const std::string header = R"({"name":"big.bin","size":)" + std::to_string(kFileBytes) + R"(,"dir":""})";
  auto u = co_await s.open_uni();
  if (!u) co_return false;
  const auto head = session::testing::stream_with_header(messages::StreamKind::kFile, header);
  if (!co_await u->write(head)) co_return false;
  if (!co_await write_all(*u, payload())) co_return false;
  co_return static_cast<bool>(co_await u->finish());
}

size_t saved_count(session::testing::UploadHarness& h) {
  size_t n = 0;
  for (const auto& m : h.to_viewer()) n += std::holds_alternative<messages::server::FileSaved>(m) ? 1 : 0;
  return n;
}

void BM_UploadStream(benchmark::State& state) {
  test_mode_enable();
  const fs::path root = upload_root();
  ::setenv("QUELT_FILES_ROOT", root.c_str(), 1);
  (void)payload();
  {
    session::testing::UploadHarness h(session::Perms{true, true, true, true});
    auto s = h.run([](session::testing::UploadHarness& h) -> wt::Task<wt::Session> {
      auto c = co_await wt::connect(h.io(), h.client());
      co_return c ? *c : wt::Session();
    }(h));
    for (auto _ : state) {
      const size_t before = saved_count(h);
      if (!h.run(send_upload(s))) state.SkipWithError("upload send failed");
      if (!wait_for([&] { return saved_count(h) != before; })) state.SkipWithError("upload never saved");
      state.PauseTiming();
      std::error_code ec;
      if (fs::file_size(root / "big.bin", ec) != kFileBytes) state.SkipWithError("upload saved short");
      fs::remove(root / "big.bin", ec);
      state.ResumeTiming();
    }
    s.close(0, "done");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

BENCHMARK(BM_BulkStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_UploadStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv, {{"BM_UploadStream/min_time:2.000/real_time", "BM_BulkStream/min_time:2.000/real_time"}});
}
