// Test harness for a session's one-way streams over loopback: a WebTransport
// endpoint whose sessions get a SessionShared with the permissions the test
// chooses, the host's input and clipboard replaced by the test recorder and
// in-memory clipboard, and every one-way stream handed to the real
// upload_stream_task. The messages the session queues for its viewer are kept.
#pragma once

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "messages/server_msg.h"
#include "messages/stream_header.h"
#include "session/control_task.h"
#include "session/host_input.h"
#include "session/shared.h"
#include "session/to_viewer.h"
#include "testmode/input.h"
#include "webtransport/cert.h"
#include "webtransport/webtransport.h"

namespace quelt::session::testing {

class UploadHarness {
 public:
  // `perms`: what each new session is given at once; none leaves it for publish().
  explicit UploadHarness(std::optional<Perms> perms, std::shared_ptr<InputInjector> injector = nullptr)
      : perms_(perms) {
    auto id = wt::cert_generate({"localhost", "127.0.0.1"}, std::chrono::system_clock::now(),
                                std::chrono::seconds(1'209'600));
    if (!id) std::abort();
    auto hash = wt::wt_cert_hash(*id);
    hash_.assign(hash.begin(), hash.end());
    auto services = std::make_shared<SessionServices>();
    services->input = std::make_shared<InputService>(injector ? injector : std::make_shared<TestInjector>());
    services->clipboard = std::make_shared<ClipboardService>(std::make_shared<TestClipboard>());
    services_ = services;
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    wt::ServerConfig cfg;
    cfg.identity = *id;
    cfg.listen.address = "127.0.0.1";
    auto ep = wt::Endpoint::bind(io_, cfg);
    if (!ep) std::abort();
    endpoint_ = *ep;
    boost::asio::co_spawn(io_, accept_loop(this), boost::asio::detached);
  }
  ~UploadHarness() {
    endpoint_.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      std::lock_guard lock(mu_);
      sessions_.clear();
    }
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  wt::ClientConfig client() const {
    wt::ClientConfig c;
    c.host = "127.0.0.1";
    c.port = endpoint_.port();
    c.cert_hashes = {hash_};
    c.connect_timeout = std::chrono::seconds(30);
    return c;
  }

  template <class T>
  T run(wt::Task<T> task, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto f = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    if (f.wait_for(timeout) != std::future_status::ready) std::abort();
    return f.get();
  }

  template <class P>
  static bool wait_until(P pred, std::chrono::milliseconds limit = std::chrono::milliseconds(20'000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The newest session's shared record (none before the first session).
  std::shared_ptr<SessionShared> last_session() {
    std::lock_guard lock(mu_);
    return sessions_.empty() ? nullptr : sessions_.back().shared;
  }
  // Publishes permissions for the newest session.
  void publish(Perms p) {
    if (auto s = last_session()) s->perms.set(p);
  }
  // Stream tasks that have ended, across sessions.
  size_t streams_done() const { return done_.load(); }
  // Messages the newest session queued for its viewer so far.
  std::vector<messages::ServerMsg> to_viewer() {
    std::lock_guard lock(mu_);
    if (sessions_.empty()) return {};
    auto& s = sessions_.back();
    while (auto m = s.rx.try_recv()) s.seen.push_back(std::move(*m));
    return s.seen;
  }
  boost::asio::io_context& io() { return io_; }
  const std::shared_ptr<SessionServices>& services() const { return services_; }

 private:
  struct Entry {
    std::shared_ptr<SessionShared> shared;
    ToViewerReceiver rx;
    std::vector<messages::ServerMsg> seen;
  };

  static wt::Task<void> accept_loop(UploadHarness* h) {
    auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
      auto in = co_await h->endpoint_.next();
      if (!in) co_return;
      auto s = co_await in->accept();
      if (!s) continue;
      auto shared = std::make_shared<SessionShared>();
      shared->session_id = session_id_next();
      shared->conn = *s;
      shared->services = h->services_;
      shared->remote_addr = s->peer();
      auto [tx, rx] = to_viewer_channel(ex);
      shared->to_viewer = tx;
      if (h->perms_) shared->perms.set(*h->perms_);
      {
        std::lock_guard lock(h->mu_);
        h->sessions_.push_back(Entry{shared, std::move(rx), {}});
      }
      boost::asio::co_spawn(ex, streams(h, shared), boost::asio::detached);
    }
  }

  static wt::Task<void> streams(UploadHarness* h, std::shared_ptr<SessionShared> shared) {
    auto ex = co_await boost::asio::this_coro::executor;
    wt::Session conn = shared->conn;
    for (;;) {
      auto u = co_await conn.accept_uni();
      if (!u) co_return;
      boost::asio::co_spawn(
          ex,
          [h, shared, s = std::move(*u)]() mutable -> wt::Task<void> {
            co_await upload_stream_task(std::move(s), shared);
            h->done_.fetch_add(1);
          },
          boost::asio::detached);
    }
  }

  std::optional<Perms> perms_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::vector<uint8_t> hash_;
  wt::Endpoint endpoint_;
  std::shared_ptr<SessionServices> services_;
  std::mutex mu_;
  std::vector<Entry> sessions_;
  std::atomic<size_t> done_{0};
};

// A one-way stream's opening: the kind byte, then a u32 length and the JSON header.
inline std::vector<uint8_t> stream_with_header(messages::StreamKind kind, std::string_view header) {
  return messages::stream_head(kind, header);
}

// Opens a one-way stream, writes `bytes` and finishes it (or, with `reset`, abandons it).
inline wt::Task<Result<void>> send_stream(wt::Session& s, std::vector<uint8_t> bytes, bool reset = false) {
  auto u = co_await s.open_uni();
  if (!u) co_return u.error();
  if (auto w = co_await u->write(bytes); !w) co_return w.error();
  if (reset) {
    u->reset(0);
    co_return Result<void>();
  }
  co_return co_await u->finish();
}

}  // namespace quelt::session::testing
