// The end-to-end tests' fixture: a runtime of four threads, endpoints on
// loopback with a fresh certificate, our client pinned to it, and the small
// helpers the test files share.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "webtransport/cert.h"
#include "webtransport/exchange_testing.h"
#include "webtransport/webtransport.h"

namespace quelt::wt {

namespace asio = boost::asio;

class WebTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto id = cert_generate({"localhost", "127.0.0.1", "::1"}, std::chrono::system_clock::now(),
                            std::chrono::seconds(1'209'600));
    ASSERT_TRUE(id.ok()) << id.message();
    identity_ = *id;
    auto hash = wt_cert_hash(identity_);
    hash_.assign(hash.begin(), hash.end());
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    for (auto& ep : endpoints_) ep.close();
    // Let the closes go out before the runtime stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // The task's value; one that does not finish in time ends the test
  // process rather than hang it.
  template <class T>
  T run(Task<T> task, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto done = asio::co_spawn(io_, std::move(task), asio::use_future);
    if (done.wait_for(timeout) != std::future_status::ready) {
      ADD_FAILURE() << "a task of the test did not finish in time";
      std::abort();
    }
    return done.get();
  }

  // An endpoint on loopback, closed at tear-down.
  Result<Endpoint> bind(bool retry_always = false) {
    ServerConfig cfg;
    cfg.identity = identity_;
    cfg.retry_always = retry_always;
    cfg.listen.address = "127.0.0.1";
    auto ep = Endpoint::bind(io_, cfg);
    if (ep) endpoints_.push_back(*ep);
    return ep;
  }

  Endpoint serve(std::shared_ptr<testing::Seen> seen, std::string path = "/echo", bool retry_always = false) {
    auto ep = bind(retry_always);
    EXPECT_TRUE(ep.ok()) << ep.message();
    asio::co_spawn(io_, testing::accept_loop(*ep, seen, path), asio::detached);
    return *ep;
  }

  ClientConfig client(uint16_t port, std::string path = "/echo") {
    ClientConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.path = std::move(path);
    c.origin = "https://viewer.test";
    c.cert_hashes = {hash_};
    return c;
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::vector<Endpoint> endpoints_;
  Identity identity_;
  std::vector<uint8_t> hash_;
};
inline std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The session, or the error text (futures need a default-constructible value).
struct Connected {
  Session session;
  std::string error;
  bool ok() const { return error.empty(); }
};
inline Task<Connected> open_session(asio::io_context& io, ClientConfig cfg) {
  auto s = co_await connect(io, cfg);
  if (!s) co_return Connected{{}, s.message()};
  co_return Connected{*s, ""};
}

// One session's run of a handler, which it holds: a lambda coroutine's
// captures live in the lambda, not in the frame, and the serving loop (with
// its copy) may end while a session still runs.
inline Task<void> serve_one(std::function<Task<void>(Session)> handler, Session s) { co_await handler(std::move(s)); }

// A server whose sessions run the given handler.
inline Task<void> serve_each(Endpoint ep, std::function<Task<void>(Session)> handler) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto in = co_await ep.next();
    if (!in) co_return;
    auto s = co_await in->accept();
    if (s) asio::co_spawn(ex, serve_one(handler, *s), asio::detached);
  }
}

}  // namespace quelt::wt
