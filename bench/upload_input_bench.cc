// Input records of a viewer: decoding alone (the reference) against the
// whole per-record path of an input stream (decoding, the app-link check,
// held keys and buttons, the input lock, the injector call), in the same
// process. Then the same records over a real loopback session: records per
// second from one viewer to the injector, and the time one click takes from
// the viewer's write to the injector (median and p99).
#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <vector>

#include "bench/ratio_main.h"
#include "proto/framing.h"
#include "session/host_input.h"
#include "session/upload_streams.h"
#include "session/upload_testing.h"

namespace {

using namespace quelt;
using namespace std::chrono_literals;

// Counts what reaches it and remembers when the last press came.
class CountingInjector : public InputInjector {
 public:
  void handle_event(const InputEvent& e) override {
    count.fetch_add(1, std::memory_order_relaxed);
    if (std::holds_alternative<MouseDown>(e)) last_down = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  void paste() override {}
  void release_all() override {}
  void set_stream_displays(std::vector<uint32_t>) override {}
  void set_pointer_region(std::optional<ScreenRect>) override {}
  void move_to_display(uint32_t, float, float) override {}
  bool type_text(const std::string&) override { return true; }
  std::atomic<uint64_t> count{0};
  std::atomic<int64_t> last_down{0};
};

std::vector<InputRecord> mixed_records(size_t n) {
  std::vector<InputRecord> out;
  for (size_t i = 0; i < n; ++i) {
    switch (i % 8) {
      case 0: out.push_back(proto_input_encode(MouseDown{0})); break;
      case 1: out.push_back(proto_input_encode(MouseUp{0})); break;
      case 2: out.push_back(proto_input_encode(KeyDown{static_cast<uint16_t>(i % 50)})); break;
      case 3: out.push_back(proto_input_encode(KeyUp{static_cast<uint16_t>(i % 50)})); break;
      case 4: out.push_back(proto_input_encode(Scroll{0.0f, 1.0f})); break;
      default: out.push_back(proto_input_encode(MouseMove{float(i % 100) / 100, 0.5f, 0})); break;
    }
  }
  return out;
}

const std::vector<InputRecord>& records() {
  static const std::vector<InputRecord> r = mixed_records(4096);
  return r;
}

void BM_Input_DecodeOnly(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& r : records()) benchmark::DoNotOptimize(proto_input_decode(r));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records().size()));
}

void BM_Input_StreamToInjector(benchmark::State& state) {
  auto injector = std::make_shared<CountingInjector>();
  auto input = std::make_shared<session::InputService>(injector);
  session::SessionShared shared;
  boost::asio::io_context io;  // the text-focus checks' executor; never run here
  session::InputStream stream(shared, input, true, false, io.get_executor());
  for (auto _ : state) {
    for (const auto& r : records()) benchmark::DoNotOptimize(stream.record(r));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records().size()));
}

// One viewer's stream over loopback: records per second, and click latency.
void BM_Input_OverSession(benchmark::State& state) {
  auto injector = std::make_shared<CountingInjector>();
  session::testing::UploadHarness h(session::Perms{true, true, true, true}, injector);
  constexpr size_t kRecords = 200'000;
  constexpr int kClicks = 200;
  std::vector<uint8_t> bulk{messages::kind_byte(messages::StreamKind::kInput)};
  for (const auto& r : mixed_records(kRecords)) bulk.insert(bulk.end(), r.begin(), r.end());
  std::vector<double> latencies_us;
  double records_per_s = 0;
  for (auto _ : state) {
    latencies_us = h.run([](session::testing::UploadHarness& h, std::shared_ptr<CountingInjector> inj,
                            std::vector<uint8_t> bulk, double& rate) -> wt::Task<std::vector<double>> {
      std::vector<double> lat;
      auto s = co_await wt::connect(h.io(), h.client());
      if (!s) co_return lat;
      auto u = co_await s->open_uni();
      if (!u) co_return lat;
      const uint64_t start_count = inj->count.load();
      const auto t0 = std::chrono::steady_clock::now();
      (void)co_await u->write(bulk);
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      while (inj->count.load() < start_count + kRecords) {
        timer.expires_after(100us);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      rate = kRecords / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const auto down = proto_input_encode(MouseDown{1});
      const auto up = proto_input_encode(MouseUp{1});
      for (int i = 0; i < kClicks; ++i) {
        const uint64_t before = inj->count.load();
        const auto sent = std::chrono::steady_clock::now();
        (void)co_await u->write(down);
        while (inj->count.load() == before) {
          timer.expires_after(20us);
          co_await timer.async_wait(boost::asio::use_awaitable);
        }
        const int64_t seen = inj->last_down.load();
        lat.push_back(double(seen - sent.time_since_epoch().count()) / 1000.0);
        (void)co_await u->write(up);
      }
      (void)co_await u->finish();
      s->close(0, "done");
      co_return lat;
    }(h, injector, bulk, records_per_s));
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    state.counters["click_median_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["click_p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  }
  state.counters["records_per_s"] = records_per_s;
}

}  // namespace

BENCHMARK(BM_Input_DecodeOnly);
BENCHMARK(BM_Input_StreamToInjector);
BENCHMARK(BM_Input_OverSession)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv, {{"BM_Input_StreamToInjector", "BM_Input_DecodeOnly"}});
}
