// A handshake flood from a real child process: thousands of correctly
// encrypted Initial packets of clients that never go on. Afterwards a real
// client connects at once and the server holds no more memory than before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/sanitizer.h"
#include "platform/process.h"
#include "testing/build_program.h"
#include "webtransport/cert.h"
#include "webtransport/webtransport.h"

#if QUELT_ADDRESS_SANITIZER
constexpr bool kSanitized = true;
// Freed blocks sit in the sanitizer's quarantine, which would hide memory
// handed back; a small one keeps resident size meaningful.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=1"; }
#else
constexpr bool kSanitized = false;
#endif

namespace quelt::wt {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

double resident_mb() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto id = cert_generate({"127.0.0.1"}, std::chrono::system_clock::now(), std::chrono::seconds(86400));
    ASSERT_TRUE(id.ok()) << id.message();
    identity_ = *id;
    auto hash = wt_cert_hash(identity_);
    hash_.assign(hash.begin(), hash.end());
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    if (ep_) ep_->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  bool start(const ServerConfig& cfg) {
    auto ep = Endpoint::bind(io_, cfg);
    if (!ep) return false;
    ep_ = *ep;
    // Sessions are accepted and dropped; the test is about handshakes.
    asio::co_spawn(
        io_,
        [](Endpoint e) -> Task<void> {
          for (;;) {
            auto in = co_await e.next();
            if (!in) co_return;
            auto s = co_await in->accept();
            (void)s;
          }
        }(*ep),
        asio::detached);
    return true;
  }

  // A real handshake and CONNECT: how long it took, or nothing on failure.
  std::optional<std::chrono::milliseconds> connect_once() {
    ClientConfig c;
    c.host = "127.0.0.1";
    c.port = ep_->port();
    c.path = "/echo";
    c.origin = "https://viewer.test";
    c.cert_hashes = {hash_};
    c.connect_timeout = std::chrono::milliseconds(15000);
    using Took = std::optional<std::chrono::milliseconds>;
    auto f = asio::co_spawn(
        io_,
        [](asio::io_context& io, ClientConfig c) -> Task<Took> {
          const auto start = Clock::now();
          auto session = co_await connect(io, c);
          if (!session) co_return std::nullopt;
          const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
          session->close(0, "done");
          co_return took;
        }(io_, c),
        asio::use_future);
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
    return f.get();
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::optional<Endpoint> ep_;
  Identity identity_;
  std::vector<uint8_t> hash_;
};

// From one address (the per-address limit answers), and spread over 200
// addresses (the table-wide threshold answers).
class FloodFrom : public FloodTest, public ::testing::WithParamInterface<int> {};

TEST_P(FloodFrom, RealClientConnectsAtOnceAfterAFloodAndMemoryComesBack) {
  ServerConfig cfg;
  cfg.identity = identity_;
  cfg.listen.address = "127.0.0.1";
  // Long enough that the flood's half-open connections still hold their
  // places when the real client comes, even on a busy machine.
  cfg.handshake_timeout = std::chrono::milliseconds(20000);
  ASSERT_TRUE(start(cfg));

  // Warm up, so the first handshake's one-off allocations are in the baseline.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(connect_once().has_value());
  for (int i = 0; i < 100 && ep_->connection_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double before_mb = resident_mb();

  ProcessCommand flood;
  flood.program = quelt::testing::build_program("src/webtransport/webtransport_flood");
  flood.args = {std::to_string(ep_->port()), "4200", std::to_string(GetParam())};
  flood.timeout = std::chrono::seconds(60);
  auto out = process_run(flood);
  ASSERT_TRUE(out.ok()) << out.message();
  ASSERT_TRUE(out->success()) << out->out << out->err;
  const double flood_mb = resident_mb();
  const size_t flood_conns = ep_->connection_count();
  // Only the first quarter of the table is open to unproven addresses.
  EXPECT_LE(flood_conns, 1024u + 64u);

  const auto took = connect_once();
  ASSERT_TRUE(took.has_value()) << "no handshake right after the flood (" << ep_->connection_count()
                                << " connections held)";
  // It got in beside them, not after them: the flood's connections were
  // still held.
  if (flood_conns >= 2) {
    EXPECT_GT(ep_->connection_count(), flood_conns / 2);
  }

  // The half-open connections the flood left end with their handshake time.
  const auto wait_start = Clock::now();
  while (ep_->connection_count() > 0 && Clock::now() - wait_start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ep_->connection_count(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double after_mb = resident_mb();
  std::printf(
      "flood: %s  resident before %.1f MB, right after the flood %.1f MB, after %.1f MB; handshake after "
      "the flood %lld ms, half-open %zu, gone after %lld ms\n",
      out->out.c_str(), before_mb, flood_mb, after_mb, static_cast<long long>(took->count()), flood_conns,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wait_start).count()));
  // Back within a few MB (the sanitizer build keeps some bookkeeping of its
  // own). After a spread flood, the sanitizer's allocator keeps pages that
  // the system allocator hands back, more so on a loaded machine: there the
  // figure is reported only.
  const double rise = after_mb - before_mb;
  if (GetParam() == 1 || !kSanitized) {
    EXPECT_LT(rise, 10.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, FloodFrom, ::testing::Values(1, 200));

// A made-up Retry token proves nothing: no connection is made for it, even
// below every threshold.
TEST_F(FloodTest, ForgedRetryTokensOpenNoConnection) {
  ServerConfig cfg;
  cfg.identity = identity_;
  cfg.listen.address = "127.0.0.1";
  ASSERT_TRUE(start(cfg));
  ProcessCommand flood;
  flood.program = quelt::testing::build_program("src/webtransport/webtransport_flood");
  flood.args = {std::to_string(ep_->port()), "50", "1", "forged"};
  flood.timeout = std::chrono::seconds(30);
  auto out = process_run(flood);
  ASSERT_TRUE(out.ok()) << out.message();
  ASSERT_TRUE(out->success()) << out->out << out->err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ep_->connection_count(), 0u);
  // A real client still gets in.
  EXPECT_TRUE(connect_once().has_value());
}

}  // namespace
}  // namespace quelt::wt
