// Headless Chromium opens `new WebTransport(url, {serverCertificateHashes})`
// against a server on our layer and runs the whole exchange; the page reports
// what it saw over a second session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "testing/chromium.h"
#include "webtransport/cert.h"
#include "webtransport/exchange_testing.h"
#include "webtransport/webtransport.h"

extern char** environ;

namespace quelt::wt {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using quelt::testing::Chromium;

std::string hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Accepts the page's sessions: "/echo" runs the exchange, "/report" carries
// the page's findings, anything else is refused.
Task<void> serve(Endpoint ep, std::shared_ptr<testing::Seen> seen, std::shared_ptr<std::promise<std::string>> report) {
  auto ex = co_await asio::this_coro::executor;
  bool reported = false;
  for (;;) {
    auto incoming = co_await ep.next();
    if (!incoming) co_return;
    const auto req = incoming->request();
    {
      std::lock_guard lock(seen->mu);
      seen->requests.push_back(req);
    }
    if (req.path.rfind("/echo", 0) == 0) {
      auto session = co_await incoming->accept();
      if (session) asio::co_spawn(ex, testing::serve_exchange(*session, seen), asio::detached);
    } else if (req.path == "/report" && !reported) {
      auto session = co_await incoming->accept();
      if (!session) continue;
      auto stream = co_await session->accept_uni();
      if (!stream) continue;
      auto body = co_await testing::read_all(*stream);
      if (!body) continue;
      reported = true;
      report->set_value(*body);
    } else {
      co_await incoming->reject(403);
    }
  }
}

// With retry_always, Chromium first gets a Retry and must come back with
// its token.
class WebTransportChromium : public ::testing::TestWithParam<bool> {};

TEST_P(WebTransportChromium, PageRunsTheWholeExchange) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  const char* src = std::getenv("QUELT_SOURCE_DIR");
  const fs::path page = fs::absolute(fs::path(src ? src : ".") / "tests" / "webtransport" / "page.html");
  ASSERT_TRUE(fs::exists(page)) << page;

  auto id = cert_generate({"localhost", "127.0.0.1", "::1"}, std::chrono::system_clock::now(),
                          std::chrono::seconds(1'209'600));
  ASSERT_TRUE(id.ok()) << id.message();
  const auto hash = wt_cert_hash(*id);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });

  ServerConfig cfg;
  cfg.identity = *id;
  cfg.listen.address = "127.0.0.1";
  cfg.retry_always = GetParam();
  auto ep = Endpoint::bind(io, cfg);
  ASSERT_TRUE(ep.ok()) << ep.message();
  auto seen = std::make_shared<testing::Seen>();
  auto report = std::make_shared<std::promise<std::string>>();
  auto reported = report->get_future();
  asio::co_spawn(io, serve(*ep, seen, report), asio::detached);

  char tmpl[] = "/tmp/quelt-wt-chromium-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string url = "file://" + page.string() + "?port=" + std::to_string(ep->port()) + "&hash=" + hex(hash);

  std::string body;
  std::string chromium_log;
  {
    Chromium chromium(dir, url);
    ASSERT_TRUE(chromium.started());
    if (reported.wait_for(std::chrono::seconds(120)) == std::future_status::ready) body = reported.get();
    chromium_log = chromium.log_all();
  }
  ep->close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  fs::remove_all(dir);

  ASSERT_FALSE(body.empty()) << "the page reported nothing; chromium's log:\n" << chromium_log;
  const auto r = nlohmann::json::parse(body, nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << body;
  // The one failure that is Chromium's own: every exchange done, and the
  // server's close lost between Chromium's processes (its log says so).
  const bool close_lost_in_chromium = r.value("error", "") == "WebTransportError: Connection lost." &&
                                      !r.contains("closeCode") && r.value("datagram", "") == "dg:dg-page" &&
                                      quelt::testing::chromium_refused_an_internal_message(chromium_log);
  if (close_lost_in_chromium) {
    std::fprintf(stderr, "note: Chromium lost the server's close between its processes\n");
  } else {
    EXPECT_FALSE(r.contains("error")) << body << "\n" << chromium_log;
    EXPECT_EQ(r.value("closeCode", -1), static_cast<int>(testing::kCloseCode)) << body;
    EXPECT_EQ(r.value("reason", ""), testing::kCloseReason) << body;
  }
  EXPECT_EQ(r.value("bidi", ""), "echo:ping-bidi") << body;
  EXPECT_EQ(r.value("uni", ""), "server-uni:page-uni") << body;
  EXPECT_EQ(r.value("many", nlohmann::json()), 300) << body;
  EXPECT_EQ(r.value("datagram", ""), "dg:dg-page") << body;
  EXPECT_GT(r.value("maxDatagramSize", 0), 1000) << body;

  std::lock_guard lock(seen->mu);
  ASSERT_GE(seen->requests.size(), 2u);
  EXPECT_EQ(seen->requests[0].path, "/echo?from=page");
  EXPECT_EQ(seen->requests[0].authority, "127.0.0.1:" + std::to_string(ep->port()));
  EXPECT_EQ(seen->requests[0].peer.rfind("127.0.0.1:", 0), 0u);
  ASSERT_EQ(seen->uni.size(), 301u);
  EXPECT_EQ(seen->uni.front(), "page-uni");
  EXPECT_EQ(seen->uni.back(), "many-299");
  EXPECT_FALSE(seen->datagrams.empty());
  for (const auto& d : seen->datagrams) EXPECT_EQ(d, "dg-page");
}

INSTANTIATE_TEST_SUITE_P(Retry, WebTransportChromium, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("WithRetry") : std::string("Direct");
});

}  // namespace
}  // namespace quelt::wt
