// WebTransport over loopback: bulk one-way stream throughput beside the same
// bytes over a TLS TCP stream (Asio + OpenSSL) as the reference, the round
// trip of a datagram echo (median and p99 as counters), and many sessions
// each sending video-sized bursts of datagrams (drops and CPU per datagram).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include "base/runtime.h"
#include "base/thread_name.h"
#include "bench/ratio_main.h"
#include "bench/thread_cpu.h"
#include "webtransport/cert.h"
#include "webtransport/counters.h"
#include "webtransport/exchange_testing.h"
#include "webtransport/webtransport.h"
#include "webtransport/wt_cert.h"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using namespace quelt::wt;

constexpr size_t kBulk = 16 << 20;
constexpr size_t kChunk = 64 << 10;

// The host's runtime, the certificate and one live session shared by the runs.
struct World {
  explicit World(int runtime_threads)
      : runtime(quelt::Runtime::build(unsigned(runtime_threads)).value()), io(runtime->context()) {
    identity = *cert_generate({"127.0.0.1"}, std::chrono::system_clock::now(), std::chrono::seconds(86400));
    ServerConfig cfg;
    cfg.identity = identity;
    cfg.listen.address = "127.0.0.1";
    endpoint = *Endpoint::bind(io, cfg);
    asio::co_spawn(io, serve(endpoint), asio::detached);
    ClientConfig c;
    c.host = "127.0.0.1";
    c.port = endpoint.port();
    c.path = "/bench";
    const auto h = wt_cert_hash(identity);
    c.cert_hashes = {std::vector<uint8_t>(h.begin(), h.end())};
    session = asio::co_spawn(
                  io,
                  [](asio::io_context& io, ClientConfig c) -> Task<Session> {
                    auto s = co_await connect(io, c);
                    co_return s ? *s : Session();
                  }(io, c),
                  asio::use_future)
                  .get();
    asio::co_spawn(io, receive_datagrams(session, this), asio::detached);
  }
  ~World() { endpoint.close(); }

  // Bulk streams: read to the end, answer one byte. Datagrams: echoed.
  static Task<void> serve(Endpoint ep) {
    for (;;) {
      auto in = co_await ep.next();
      if (!in) co_return;
      auto s = co_await in->accept();
      if (!s) continue;
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(ex, echo_datagrams(*s), asio::detached);
      asio::co_spawn(ex, bulk_streams(*s), asio::detached);
    }
  }
  static Task<void> echo_datagrams(Session s) {
    for (;;) {
      auto d = co_await s.recv_datagram();
      if (!d) co_return;
      (void)s.send_datagram(*d);
    }
  }
  static Task<void> bulk_one(BidiStream bs) {
    // Whole mebibytes: one hand-off per MiB rather than per packet.
    size_t total = 0;
    while (total < kBulk) {
      auto c = co_await bs.recv.read_exact(1 << 20);
      if (!c) co_return;
      total += c->size();
    }
    auto end = co_await bs.recv.read_some(1);
    if (!end || !end->fin) co_return;
    const uint8_t ack = total == kBulk ? 'k' : 'x';
    (void)co_await bs.send.write(std::span<const uint8_t>(&ack, 1));
    (void)co_await bs.send.finish();
  }
  static Task<void> bulk_streams(Session s) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto bs = co_await s.accept_bidi();
      if (!bs) co_return;
      asio::co_spawn(ex, bulk_one(std::move(*bs)), asio::detached);
    }
  }
  static Task<void> receive_datagrams(Session s, World* w) {
    for (;;) {
      auto d = co_await s.recv_datagram();
      if (!d) co_return;
      std::lock_guard lock(w->mu);
      w->inbox.push_back(std::move(*d));
      w->cv.notify_all();
    }
  }

  std::unique_ptr<quelt::Runtime> runtime;
  asio::io_context& io;
  Identity identity;
  Endpoint endpoint;
  Session session;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<uint8_t>> inbox;
};

// The runtime as the host runs it (several threads), and one of a single
// thread: the echo on both shows what the hand-offs between threads cost.
World& world(int runtime_threads = 4) {
  static std::mutex mu;
  static std::map<int, std::unique_ptr<World>> worlds;
  std::lock_guard lock(mu);
  auto& w = worlds[runtime_threads];
  if (!w) w = std::make_unique<World>(runtime_threads);
  return *w;
}

Task<bool> send_bulk(Session s, const std::vector<uint8_t>* data) {
  auto bs = co_await s.open_bidi();
  if (!bs) co_return false;
  for (size_t off = 0; off < data->size(); off += kChunk)
    if (!co_await bs->send.write(std::span<const uint8_t>(data->data() + off, kChunk))) co_return false;
  (void)co_await bs->send.finish();
  auto ack = co_await bs->recv.read_exact(1);
  co_return ack && (*ack)[0] == 'k';
}

void BM_WtBulkStream(benchmark::State& state) {
  World& w = world();
  static const std::vector<uint8_t> data(kBulk, 0x5a);
  DropCounters& counts = drop_counters();
  const uint64_t packets_before = counts.packets_sent.load();
  const uint64_t refused_before = counts.send_refused.load();
  rusage ru_before{};
  getrusage(RUSAGE_SELF, &ru_before);
  const uint64_t helpers_before = w.runtime->helpers_woken();
  for (auto _ : state) {
    const bool ok = asio::co_spawn(w.io, send_bulk(w.session, &data), asio::use_future).get();
    if (!ok) state.SkipWithError("bulk transfer failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBulk));
  rusage ru_after{};
  getrusage(RUSAGE_SELF, &ru_after);
  const double mib = double(state.iterations()) * double(kBulk >> 20);
  if (mib > 0) {
    // Both ends' packets (data one way, acknowledgements the other), those
    // the kernel refused (lost and sent again), the threads put to sleep
    // and the CPU of the whole process, each per MiB carried.
    state.counters["packets_per_mib"] = double(counts.packets_sent.load() - packets_before) / mib;
    state.counters["refused_per_mib"] = double(counts.send_refused.load() - refused_before) / mib;
    state.counters["sleeps_per_mib"] = double(ru_after.ru_nvcsw - ru_before.ru_nvcsw) / mib;
    // The runtime's threads woken to take work over (the host's side and ours share it).
    state.counters["handoffs_per_mib"] = double(w.runtime->helpers_woken() - helpers_before) / mib;
    const auto tv = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    state.counters["cpu_us_per_mib"] =
        (tv(ru_after.ru_utime) + tv(ru_after.ru_stime) - tv(ru_before.ru_utime) - tv(ru_before.ru_stime)) / mib;
  }
}

// The same bytes over TLS 1.3 on TCP, one connection for the whole run.
struct TlsWorld {
  TlsWorld() : server_ctx(ssl::context::tls_server), client_ctx(ssl::context::tls_client) {
    const Identity& id = world().identity;
    const std::string cert = pem_encode("CERTIFICATE", id.chain[0]);
    const std::string key = pem_encode("PRIVATE KEY", id.key);
    server_ctx.use_certificate(asio::buffer(cert), ssl::context::pem);
    server_ctx.use_private_key(asio::buffer(key), ssl::context::pem);
    client_ctx.set_verify_mode(ssl::verify_none);  // loopback reference only
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    server = std::make_unique<ssl::stream<tcp::socket>>(io, server_ctx);
    client = std::make_unique<ssl::stream<tcp::socket>>(io, client_ctx);
    client->next_layer().connect(acceptor.local_endpoint());
    acceptor.accept(server->next_layer());
    server->next_layer().set_option(tcp::no_delay(true));
    client->next_layer().set_option(tcp::no_delay(true));
    std::thread t([this] { server->handshake(ssl::stream_base::server); });
    client->handshake(ssl::stream_base::client);
    t.join();
    reader = std::thread([this] {
      std::vector<uint8_t> buf(kBulk);
      for (;;) {
        boost::system::error_code ec;
        asio::read(*server, asio::buffer(buf), ec);
        if (ec) return;
        const uint8_t ack = 'k';
        asio::write(*server, asio::buffer(&ack, 1), ec);
        if (ec) return;
      }
    });
  }
  ~TlsWorld() {
    boost::system::error_code ec;
    client->next_layer().shutdown(tcp::socket::shutdown_both, ec);
    client->next_layer().close(ec);
    reader.join();
  }
  asio::io_context io;
  ssl::context server_ctx, client_ctx;
  std::unique_ptr<ssl::stream<tcp::socket>> server, client;
  std::thread reader;
};

void BM_TlsTcpBulk(benchmark::State& state) {
  static TlsWorld tls;
  static const std::vector<uint8_t> data(kBulk, 0x5a);
  for (auto _ : state) {
    for (size_t off = 0; off < data.size(); off += kChunk)
      asio::write(*tls.client, asio::buffer(data.data() + off, kChunk));
    uint8_t ack = 0;
    asio::read(*tls.client, asio::buffer(&ack, 1));
    if (ack != 'k') state.SkipWithError("bad ack");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBulk));
}

void BM_WtDatagramEcho(benchmark::State& state) {
  World& w = world(int(state.range(0)));
  std::vector<double> rtts;
  uint32_t seq = 0;
  // Threads that went to sleep and had to be woken, per round trip: each is
  // a hand-off between threads, and the part of the time that load on the
  // machine stretches most.
  rusage ru_before{};
  getrusage(RUSAGE_SELF, &ru_before);
  const uint64_t packets_before = drop_counters().packets_sent.load();
  const uint64_t helpers_before = w.runtime->helpers_woken();
  for (auto _ : state) {
    ++seq;
    std::vector<uint8_t> d(100, 0);
    std::memcpy(d.data(), &seq, sizeof seq);
    const auto start = std::chrono::steady_clock::now();
    bool got = false;
    for (int tries = 0; tries < 10 && !got; ++tries) {
      (void)w.session.send_datagram(d);
      std::unique_lock lock(w.mu);
      got = w.cv.wait_for(lock, std::chrono::milliseconds(200), [&] {
        while (!w.inbox.empty()) {
          uint32_t back = 0;
          std::memcpy(&back, w.inbox.front().data(), sizeof back);
          w.inbox.pop_front();
          if (back == seq) return true;
        }
        return false;
      });
    }
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    rtts.push_back(took);
    if (!got) state.SkipWithError("datagram lost ten times");
  }
  rusage ru_after{};
  getrusage(RUSAGE_SELF, &ru_after);
  std::sort(rtts.begin(), rtts.end());
  if (!rtts.empty()) {
    state.counters["sleeps_per_rtt"] = double(ru_after.ru_nvcsw - ru_before.ru_nvcsw) / double(rtts.size());
    state.counters["handoffs_per_rtt"] = double(w.runtime->helpers_woken() - helpers_before) / double(rtts.size());
    // The whole process (both ends, every thread): what waiting by spinning costs.
    const auto tv = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    state.counters["cpu_us_per_rtt"] =
        (tv(ru_after.ru_utime) + tv(ru_after.ru_stime) - tv(ru_before.ru_utime) - tv(ru_before.ru_stime)) /
        double(rtts.size());
    // Both sides' packets: two when each acknowledgement rides on a datagram.
    state.counters["packets_per_rtt"] =
        double(drop_counters().packets_sent.load() - packets_before) / double(rtts.size());
    state.counters["median_us"] = rtts[rtts.size() / 2] * 1e6;
    state.counters["p99_us"] = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)] * 1e6;
  }
}

// Many sessions at once, as a host streaming to many viewers: every server
// session sends a burst of datagrams (one picture's worth) at a fixed rate,
// our client counts what arrives. The server runs on its own threads, so its
// CPU time per datagram is measured apart from the clients'.
constexpr size_t kBurstPayload = 1200;

// The system's UDP receive-buffer drops (all processes of this network
// namespace): losses in the kernel, not in the host.
long udp_rcvbuf_errors() {
  std::ifstream in("/proc/net/snmp");
  std::string line, header;
  while (std::getline(in, line)) {
    if (line.rfind("Udp:", 0) != 0) continue;
    if (header.empty()) {
      header = line;
      continue;
    }
    std::istringstream h(header), v(line);
    std::string name, value;
    while (h >> name && v >> value)
      if (name == "RcvbufErrors") return std::stol(value);
  }
  return 0;
}

struct BurstCounts {
  std::atomic<uint64_t> offered{0}, accepted{0}, refused{0}, received{0}, late_bursts{0};
  std::atomic<int> ready{0};
};

Task<void> burst_sender(Session s, BurstCounts* c, int per_burst, int rate, std::chrono::steady_clock::time_point start,
                        std::chrono::steady_clock::time_point end) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::vector<uint8_t> payload(std::min(kBurstPayload, s.max_datagram_size().value_or(kBurstPayload)), 0x42);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
  auto next = start;
  while (next < end && !s.is_closed()) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    for (int i = 0; i < per_burst; ++i) {
      c->offered.fetch_add(1, std::memory_order_relaxed);
      // A sender that looks at the queue first, as a video sender does,
      // spends nothing on a refusal; the refusal is counted all the same.
      if (s.datagram_queue_free() == 0) {
        c->refused.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if (auto r = s.send_datagram(payload)) {
        c->accepted.fetch_add(1, std::memory_order_relaxed);
      } else if (c->refused.fetch_add(1, std::memory_order_relaxed) == 0) {
        std::fprintf(stderr, "first refusal: %s\n", r.message().c_str());
      }
    }
    next += period;
    if (std::chrono::steady_clock::now() > next) c->late_bursts.fetch_add(1, std::memory_order_relaxed);
  }
}

Task<void> burst_receiver(Session s, BurstCounts* c) {
  for (;;) {
    auto d = co_await s.recv_datagram();
    if (!d) co_return;
    c->received.fetch_add(1, std::memory_order_relaxed);
  }
}

void BM_WtManySessionBursts(benchmark::State& state) {
  const int sessions = int(state.range(0));
  const int per_burst = int(state.range(1));
  const int rate = 60;
  const auto duration = std::chrono::seconds(2);
  const Identity& identity = world().identity;
  for (auto _ : state) {
    BurstCounts counts;
    // The host's side on the host's runtime (its threads counted by name and
    // id: those of this run only), the viewers' on plain threads of their own.
    const auto threads_before = quelt::bench::threads_cpu();
    auto server_rt = quelt::Runtime::build(4).value();
    asio::io_context& server_io = server_rt->context();
    asio::io_context client_io;
    auto client_work = asio::make_work_guard(client_io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        quelt::set_thread_name("quelt-bench-view");
        client_io.run();
      });

    ServerConfig cfg;
    cfg.identity = identity;
    cfg.listen.address = "127.0.0.1";
    Endpoint ep = *Endpoint::bind(server_io, cfg);
    std::mutex mu;
    std::vector<Session> server_sessions;
    std::condition_variable cv;
    asio::co_spawn(
        server_io,
        [](Endpoint ep, std::mutex* mu, std::vector<Session>* out, std::condition_variable* cv, int n) -> Task<void> {
          for (int i = 0; i < n; ++i) {
            auto in = co_await ep.next();
            if (!in) co_return;
            auto s = co_await in->accept();
            if (!s) continue;
            std::lock_guard lock(*mu);
            out->push_back(*s);
            cv->notify_all();
          }
        }(ep, &mu, &server_sessions, &cv, sessions),
        asio::detached);

    ClientConfig c;
    c.host = "127.0.0.1";
    c.port = ep.port();
    c.path = "/bursts";
    const auto h = wt_cert_hash(identity);
    c.cert_hashes = {std::vector<uint8_t>(h.begin(), h.end())};
    std::vector<Session> clients;
    for (int i = 0; i < sessions; ++i) {
      Session s = asio::co_spawn(
                      client_io,
                      [](asio::io_context& io, ClientConfig c) -> Task<Session> {
                        auto s = co_await connect(io, c);
                        co_return s ? *s : Session();
                      }(client_io, c),
                      asio::use_future)
                      .get();
      if (!s) {
        state.SkipWithError("connect failed");
        break;
      }
      clients.push_back(s);
      asio::co_spawn(client_io, burst_receiver(s, &counts), asio::detached);
    }
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return int(server_sessions.size()) == sessions; });
    }
    // Wait for every session to take datagrams.
    for (auto& s : server_sessions)
      for (int i = 0; i < 200 && !s.max_datagram_size(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const long kernel_drops_before = udp_rcvbuf_errors();
    DropCounters& drops = drop_counters();
    const uint64_t send_refused_before = drops.send_refused.load();
    const uint64_t unsent_before = drops.datagrams_unsent.load();
    const uint64_t inbox_full_before = drops.datagrams_inbox_full.load();
    const uint64_t holds_cwnd_before = drops.holds_cwnd.load();
    const uint64_t holds_pacing_before = drops.holds_pacing.load();
    rusage ru_before{};
    getrusage(RUSAGE_SELF, &ru_before);
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    const auto end = start + duration;
    std::vector<std::future<void>> senders;
    for (auto& s : server_sessions)
      senders.push_back(
          asio::co_spawn(server_io, burst_sender(s, &counts, per_burst, rate, start, end), asio::use_future));
    for (auto& f : senders) f.get();
    // Let what is queued go out and what is in flight arrive.
    uint64_t last = 0;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const uint64_t now = counts.received.load();
      const bool queued = std::any_of(server_sessions.begin(), server_sessions.end(), [](const Session& s) {
        return s.datagram_queue_free() < s.datagram_queue_capacity();
      });
      if (!queued && now == last && now > 0) break;
      last = now;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long kernel_drops = udp_rcvbuf_errors() - kernel_drops_before;
    const uint64_t send_refused = drops.send_refused.load() - send_refused_before;
    const uint64_t unsent = drops.datagrams_unsent.load() - unsent_before;
    const uint64_t inbox_full = drops.datagrams_inbox_full.load() - inbox_full_before;
    const uint64_t holds_cwnd = drops.holds_cwnd.load() - holds_cwnd_before;
    const uint64_t holds_pacing = drops.holds_pacing.load() - holds_pacing_before;
    // The host's view of the path at the end: a round trip stretched by a
    // busy machine shrinks what the congestion window lets through.
    double rtt_sum_us = 0;
    for (auto& s : server_sessions) rtt_sum_us += double(s.rtt().count());
    const double rtt_ms = server_sessions.empty() ? 0 : rtt_sum_us / double(server_sessions.size()) / 1000.0;

    for (auto& s : clients) s.close(0, "");
    for (auto& s : server_sessions) s.close(0, "");
    clients.clear();
    server_sessions.clear();
    ep.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto threads_after = quelt::bench::threads_cpu();
    server_rt.reset();
    client_work.reset();
    client_io.stop();
    for (auto& t : threads) t.join();
    rusage ru_after{};
    getrusage(RUSAGE_SELF, &ru_after);

    // Server thread CPU includes the set-up; the handshakes are small beside
    // millions of datagrams.
    const double server_seconds = quelt::bench::threads_cpu_between(
        threads_before, threads_after,
        [&](pid_t tid, const std::string& name) { return name == "quelt-rt" && !threads_before.count(tid); });
    const auto tv = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    const double all_seconds =
        tv(ru_after.ru_utime) + tv(ru_after.ru_stime) - tv(ru_before.ru_utime) - tv(ru_before.ru_stime);
    const double accepted = double(counts.accepted.load());
    state.SetIterationTime(wall);
    state.counters["offered"] = double(counts.offered.load());
    state.counters["refused"] = double(counts.refused.load());
    state.counters["lost"] = accepted - double(counts.received.load());
    state.counters["kernel_drops"] = double(kernel_drops);
    // Where the lost ones went: packets our sockets could not send (mostly
    // the server's, the clients send acknowledgements only), datagrams the
    // server's QUIC layer dropped, and datagrams the clients' readers did
    // not take in time.
    state.counters["send_refused"] = double(send_refused);
    state.counters["unsent"] = double(unsent);
    state.counters["inbox_full"] = double(inbox_full);
    state.counters["holds_cwnd"] = double(holds_cwnd);
    state.counters["holds_pacing"] = double(holds_pacing);
    state.counters["rtt_ms"] = rtt_ms;
    // Refused or dropped by the host (its queue, its QUIC layer, its socket)
    // against dropped past it (the receiving socket, the reader).
    state.counters["host_drops"] = double(counts.refused.load() + unsent + send_refused);
    state.counters["receiver_drops"] = double(inbox_full) + double(kernel_drops);
    state.counters["late_bursts"] = double(counts.late_bursts.load());
    state.counters["server_ns_per_dgram"] = accepted > 0 ? server_seconds * 1e9 / accepted : 0;
    state.counters["all_ns_per_dgram"] = accepted > 0 ? all_seconds * 1e9 / accepted : 0;
  }
}

BENCHMARK(BM_WtBulkStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_TlsTcpBulk)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// {runtime threads}: the host's several, and one as the reference.
BENCHMARK(BM_WtDatagramEcho)->Arg(4)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);
// {sessions, datagrams per burst} at 60 bursts a second for two seconds; one
// session alone as the reference for the CPU per datagram. The smaller
// bursts find the most the host carries without a drop.
BENCHMARK(BM_WtManySessionBursts)
    ->Args({1, 900})
    ->Args({64, 900})
    ->Args({64, 150})
    ->Args({64, 100})
    ->Args({64, 50})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_WtBulkStream/min_time:2.000/real_time", "BM_TlsTcpBulk/min_time:2.000/real_time"},
       {"BM_WtDatagramEcho/4/iterations:5000/manual_time", "BM_WtDatagramEcho/1/iterations:5000/manual_time"}});
}
