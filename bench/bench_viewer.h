// A viewer for the video benchmarks: our own WebTransport client on an
// io_context and thread of its own, so that receiving never competes with
// the host's runtime and its CPU time can be told apart from the host's.
// It counts the frames whose every fragment arrived and acknowledges each,
// as the browser viewer does.
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_name.h"
#include "proto/framing.h"
#include "rate/viewer_datagrams.h"
#include "session/session_testing.h"

namespace quelt::bench {

inline double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds of the whole process so far.
inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return seconds_of(t);
}

// CPU seconds of the calling thread so far.
inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return seconds_of(t);
}

// CPU seconds of another thread of this process so far.
inline double thread_cpu_seconds(std::thread& thread) {
  clockid_t id{};
  if (pthread_getcpuclockid(thread.native_handle(), &id) != 0) return 0;
  timespec t{};
  clock_gettime(id, &t);
  return seconds_of(t);
}

// The value at fraction `q` (0..1) of sorted `v`; 0 when empty.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(std::llround(q * static_cast<double>(v.size() - 1)));
  return v[std::min(i, v.size() - 1)];
}

class BenchViewer {
 public:
  BenchViewer()
      : thread_([this] {
          set_thread_name("quelt-viewer");
          io_.run();
        }) {}
  ~BenchViewer() {
    if (session_) session_.close(0, "done");
    // Let the close go out and the receive loop end before the thread stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    work_.reset();
    io_.stop();
    thread_.join();
  }
  BenchViewer(const BenchViewer&) = delete;
  BenchViewer& operator=(const BenchViewer&) = delete;

  // Connects, signs in as the owner and starts receiving; false on failure.
  bool join(session::testing::SessionHarness& h) {
    auto cfg = h.client();
    auto f = boost::asio::co_spawn(io_, connect(std::move(cfg)), boost::asio::use_future);
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !f.get()) return false;
    boost::asio::co_spawn(io_, receive(), [](std::exception_ptr) {});
    return true;
  }

  // Told of each whole frame (its timestamp), on the viewer's thread; set before join.
  std::function<void(uint64_t timestamp)> on_whole;

  uint64_t whole() const { return whole_.load(); }
  uint64_t datagrams() const { return datagrams_.load(); }
  double cpu_seconds() { return thread_cpu_seconds(thread_); }

 private:
  wt::Task<bool> connect(wt::ClientConfig cfg) {
    auto s = co_await wt::connect(io_, std::move(cfg));
    if (!s) co_return false;
    session_ = *s;
    auto c = co_await session::testing::open_control(session_, session::testing::kOwnerToken);
    if (!c) co_return false;
    control_ = std::move(*c);
    co_return true;
  }

  wt::Task<void> receive() {
    for (;;) {
      auto d = co_await session_.recv_datagram();
      if (!d) co_return;
      datagrams_.fetch_add(1, std::memory_order_relaxed);
      auto h = proto_fragment_header_read(*d);
      if (!h) continue;
      auto& frame = parts_[h->sequence];
      if (frame.seen.empty()) frame.seen.resize(h->count);
      if (h->index >= frame.seen.size() || frame.seen[h->index]) continue;
      frame.seen[h->index] = true;
      if (++frame.got != frame.seen.size()) continue;
      // Older frames still incomplete will never be: forget them too.
      parts_.erase(parts_.begin(), std::next(parts_.find(h->sequence)));
      whole_.fetch_add(1);
      if (on_whole) on_whole(h->timestamp);
      const auto ack = rate::ack_build(h->stream, h->sequence, 0);
      (void)session_.send_datagram(ack);
    }
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_;
  wt::Session session_;
  std::optional<wt::BidiStream> control_;
  struct Parts {
    std::vector<bool> seen;  // by fragment index
    size_t got = 0;
  };
  std::map<uint32_t, Parts> parts_;  // by frame number
  std::atomic<uint64_t> whole_{0};
  std::atomic<uint64_t> datagrams_{0};
};

}  // namespace quelt::bench
