// Viewer sessions over loopback: the round trip of a control message (a
// `ClientMsg` framed on the control stream, decoded, answered with a framed
// `ServerMsg`) and a ping answered by the real session task, against the
// plain datagram echo of the same WebTransport stack in the same run.
// Median and p99 as counters; the ratio line compares mean times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "bench/ratio_main.h"
#include "session/control.h"
#include "session/session_testing.h"
#include "webtransport/cert.h"

namespace {

namespace asio = boost::asio;
using namespace quelt;
using namespace quelt::session;

// A server of its own: sessions on "/echo" echo datagrams, sessions on
// "/control" answer every control message with a notice.
struct EchoServer {
  EchoServer() {
    auto id = *wt::cert_generate({"127.0.0.1"}, std::chrono::system_clock::now(), std::chrono::seconds(86400));
    auto h = wt::wt_cert_hash(id);
    hash.assign(h.begin(), h.end());
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    wt::ServerConfig cfg;
    cfg.identity = id;
    cfg.listen.address = "127.0.0.1";
    endpoint = *wt::Endpoint::bind(io, cfg);
    asio::co_spawn(io, serve(endpoint), asio::detached);
  }
  ~EchoServer() {
    endpoint.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  static wt::Task<void> serve(wt::Endpoint ep) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto in = co_await ep.next();
      if (!in) co_return;
      const bool control = in->request().path == "/control";
      auto s = co_await in->accept();
      if (!s) continue;
      if (control) {
        asio::co_spawn(ex, answer_control(*s), asio::detached);
      } else {
        asio::co_spawn(ex, echo(*s), asio::detached);
      }
    }
  }
  static wt::Task<void> echo(wt::Session s) {
    for (;;) {
      auto d = co_await s.recv_datagram();
      if (!d) co_return;
      (void)s.send_datagram(*d);
    }
  }
  static wt::Task<void> answer_control(wt::Session s) {
    auto bidi = co_await s.accept_bidi();
    if (!bidi) co_return;
    for (;;) {
      auto msg = co_await control_read_msg(bidi->recv, std::chrono::seconds(60));
      if (!msg || !std::holds_alternative<messages::ClientMsg>(*msg)) co_return;
      messages::ServerMsg answer =
          messages::server::Notice{std::string(messages::client_msg_tag(std::get<messages::ClientMsg>(*msg)))};
      if (!co_await control_send(bidi->send, answer)) co_return;
    }
  }
  wt::Session connect(std::string path) {
    wt::ClientConfig c;
    c.host = "127.0.0.1";
    c.port = endpoint.port();
    c.path = std::move(path);
    c.cert_hashes = {hash};
    return asio::co_spawn(
               io,
               [](asio::io_context& io, wt::ClientConfig c) -> wt::Task<wt::Session> {
                 auto s = co_await wt::connect(io, c);
                 co_return s ? *s : wt::Session();
               }(io, c),
               asio::use_future)
        .get();
  }
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  wt::Endpoint endpoint;
  std::vector<uint8_t> hash;
};

// Made on first use, ended by main before the process exits.
std::unique_ptr<EchoServer> g_server;
std::unique_ptr<testing::SessionHarness> g_harness;

EchoServer& server() {
  if (!g_server) g_server = std::make_unique<EchoServer>();
  return *g_server;
}

testing::SessionHarness& harness() {
  if (!g_harness) g_harness = std::make_unique<testing::SessionHarness>();
  return *g_harness;
}

void report(benchmark::State& state, std::vector<double>& rtts) {
  std::sort(rtts.begin(), rtts.end());
  if (rtts.empty()) return;
  state.counters["median_us"] = rtts[rtts.size() / 2] * 1e6;
  state.counters["p99_us"] = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)] * 1e6;
}

// Sends `d` and waits for the datagram that carries the same sequence at `at`.
template <class Io>
double datagram_round_trip(Io& io, wt::Session& s, std::vector<uint8_t> d, size_t at, uint32_t seq) {
  return asio::co_spawn(
             io,
             [](wt::Session s, std::vector<uint8_t> d, size_t at, uint32_t seq) -> wt::Task<double> {
               const auto start = std::chrono::steady_clock::now();
               (void)s.send_datagram(d);
               for (;;) {
                 auto back = co_await s.recv_datagram();
                 if (!back) co_return -1.0;
                 uint32_t got = 0;
                 if (back->size() >= at + 4) std::memcpy(&got, back->data() + at, 4);
                 if (got == seq) break;
               }
               co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
             }(s, std::move(d), at, seq),
             asio::use_future)
      .get();
}

void BM_DatagramEcho(benchmark::State& state) {
  auto& srv = server();
  wt::Session s = srv.connect("/echo");
  std::vector<double> rtts;
  uint32_t seq = 0;
  for (auto _ : state) {
    std::vector<uint8_t> d(100, 0);
    ++seq;
    std::memcpy(d.data(), &seq, 4);
    double t = datagram_round_trip(srv.io, s, std::move(d), 0, seq);
    if (t < 0) {
      state.SkipWithError("session ended");
      break;
    }
    state.SetIterationTime(t);
    rtts.push_back(t);
  }
  report(state, rtts);
  s.close(0, "done");
}

void BM_SessionPingPong(benchmark::State& state) {
  auto& h = harness();
  wt::Session s = asio::co_spawn(
                      h.io(),
                      [](testing::SessionHarness& h) -> wt::Task<wt::Session> {
                        auto s = co_await wt::connect(h.io(), h.client());
                        co_return s ? *s : wt::Session();
                      }(h),
                      asio::use_future)
                      .get();
  std::vector<double> rtts;
  uint32_t seq = 0;
  for (auto _ : state) {
    std::vector<uint8_t> ping(16, 0);
    ping[0] = 2;
    ++seq;
    std::memcpy(ping.data() + 8, &seq, 4);
    double t = datagram_round_trip(h.io(), s, std::move(ping), 8, seq);
    if (t < 0) {
      state.SkipWithError("session ended");
      break;
    }
    state.SetIterationTime(t);
    rtts.push_back(t);
  }
  report(state, rtts);
  s.close(0, "done");
}

void BM_ControlRoundTrip(benchmark::State& state) {
  auto& srv = server();
  wt::Session s = srv.connect("/control");
  auto bidi = asio::co_spawn(
                  srv.io,
                  [](wt::Session s) -> wt::Task<std::optional<wt::BidiStream>> {
                    auto b = co_await s.open_bidi();
                    co_return b ? std::optional<wt::BidiStream>(*b) : std::nullopt;
                  }(s),
                  asio::use_future)
                  .get();
  if (!bidi) {
    state.SkipWithError("no stream");
    return;
  }
  std::vector<double> rtts;
  for (auto _ : state) {
    double t = asio::co_spawn(
                   srv.io,
                   [](wt::BidiStream b) -> wt::Task<double> {
                     const auto start = std::chrono::steady_clock::now();
                     const std::string msg = R"({"t":"refresh","hz":59.94})";
                     if (!co_await control_send_text(b.send, msg)) co_return -1.0;
                     auto back = co_await control_read(b.recv);
                     if (!back || !std::holds_alternative<std::string>(*back)) co_return -1.0;
                     co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                   }(*bidi),
                   asio::use_future)
                   .get();
    if (t < 0) {
      state.SkipWithError("control stream ended");
      break;
    }
    state.SetIterationTime(t);
    rtts.push_back(t);
  }
  report(state, rtts);
  s.close(0, "done");
}

BENCHMARK(BM_DatagramEcho)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_SessionPingPong)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_ControlRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  int rc = quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_ControlRoundTrip/iterations:3000/manual_time", "BM_DatagramEcho/iterations:3000/manual_time"},
       {"BM_SessionPingPong/iterations:3000/manual_time", "BM_DatagramEcho/iterations:3000/manual_time"}});
  g_harness.reset();
  g_server.reset();
  return rc;
}
