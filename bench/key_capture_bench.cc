// How late the viewer's key capture queues a key: a key pressed through
// XTEST on an Xvfb of the benchmark's own reaches a Xephyr nested in it as
// from its own keyboard; each iteration is one press, timed from the XTEST
// request to the capture's queued KeyDown. Reference, from the same presses
// in the same run: the press reaching a plain XInput 2 client of the inner
// server (raw key events on its root, which come whatever grab is held).
// Counters: medians and 99th percentiles of both, and their ratios read as
// every bench's (plain / capture; 1 means the capture adds nothing).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/ratio_main.h"

#include "testing/xephyr.h"
#include "testing/xvfb.h"
#include "viewer/key_capture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kXa = 38;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(p * static_cast<double>(v.size()) + 0.999999);
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

xcb_window_t first_child(xcb_connection_t* c, xcb_window_t root) {
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  xcb_window_t w = XCB_NONE;
  if (tree && xcb_query_tree_children_length(tree) > 0) w = xcb_query_tree_children(tree)[0];
  std::free(tree);
  return w;
}

void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// A plain XInput 2 client: the time of each raw key press on the inner server.
struct PlainClient {
  explicit PlainClient(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    xcb_input_xi_select_events(c, root, 1, &mask.head);
    sync(c);
    reader = std::thread([this] {
      while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
        if ((ev->response_type & 0x7f) == XCB_GE_GENERIC && ge->event_type == XCB_INPUT_RAW_KEY_PRESS) {
          seen_ns.store(now_ns());
        }
        std::free(ev);
      }
    });
  }
  ~PlainClient() {
    ::shutdown(xcb_get_file_descriptor(c), SHUT_RDWR);  // ends the reader's wait
    reader.join();
    xcb_disconnect(c);
  }
  xcb_connection_t* c;
  std::atomic<int64_t> seen_ns{0};
  std::thread reader;
};

void BM_KeyCapture(benchmark::State& state) {
  quelt::testing::Xvfb outer("1024x768x24");
  if (!outer.ok()) return state.SkipWithError(outer.reason().c_str());
  quelt::testing::Xephyr inner(outer.display());
  if (!inner.ok()) return state.SkipWithError(inner.reason().c_str());
  xcb_connection_t* out = xcb_connect(outer.display().c_str(), nullptr);
  xcb_connection_t* in = xcb_connect(inner.display().c_str(), nullptr);
  const xcb_window_t out_root = xcb_setup_roots_iterator(xcb_get_setup(out)).data->root;
  const xcb_window_t in_root = xcb_setup_roots_iterator(xcb_get_setup(in)).data->root;
  xcb_set_input_focus(out, XCB_INPUT_FOCUS_POINTER_ROOT, first_child(out, out_root), XCB_CURRENT_TIME);
  const xcb_window_t window = xcb_generate_id(in);
  xcb_create_window(in, XCB_COPY_FROM_PARENT, window, in_root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(in, window);
  xcb_set_input_focus(in, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  sync(out);
  sync(in);
  PlainClient plain(inner.display());
  std::atomic<int64_t> captured_ns{0};
  const bool hooked = quelt::viewer::viewer_hook_keys(
      window, inner.display(),
      [&](const quelt::InputEvent& e) {
        if (std::holds_alternative<quelt::KeyDown>(e)) captured_ns.store(now_ns());
      },
      [] {}, nullptr, nullptr);
  if (!hooked) return state.SkipWithError("no capture");
  std::this_thread::sleep_for(300ms);

  std::vector<double> capture_us, plain_us;
  for (auto _ : state) {
    captured_ns = 0;
    plain.seen_ns = 0;
    const int64_t start = now_ns();
    xcb_test_fake_input(out, XCB_KEY_PRESS, kXa, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(out);
    const auto deadline = Clock::now() + 1s;
    while ((captured_ns == 0 || plain.seen_ns == 0) && Clock::now() < deadline) std::this_thread::yield();
    if (captured_ns == 0 || plain.seen_ns == 0) {
      state.SkipWithError("a press didn't arrive");
      break;
    }
    capture_us.push_back(static_cast<double>(captured_ns - start) / 1e3);
    plain_us.push_back(static_cast<double>(plain.seen_ns - start) / 1e3);
    state.SetIterationTime(capture_us.back() / 1e6);
    xcb_test_fake_input(out, XCB_KEY_RELEASE, kXa, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync(out);
  }
  quelt::viewer::viewer_unhook_keys();
  const double cm = percentile(capture_us, 0.5), c99 = percentile(capture_us, 0.99);
  const double pm = percentile(plain_us, 0.5), p99 = percentile(plain_us, 0.99);
  state.counters["capture_median_us"] = cm;
  state.counters["capture_p99_us"] = c99;
  state.counters["plain_median_us"] = pm;
  state.counters["plain_p99_us"] = p99;
  state.counters["ratio_median"] = cm > 0 ? pm / cm : 0;
  state.counters["ratio_p99"] = c99 > 0 ? p99 / c99 : 0;
  quelt::bench::note_ratio("capture median", "plain XInput 2 median", cm, pm);
  quelt::bench::note_ratio("capture p99", "plain XInput 2 p99", c99, p99);
  xcb_disconnect(in);
  xcb_disconnect(out);
}
BENCHMARK(BM_KeyCapture)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return quelt::bench::run_with_ratios(argc, argv, {}); }
