// Test harness for viewer sessions over loopback: a WebTransport endpoint
// whose sessions run web_session_spawn with test services, and our own
// client to talk to it. Used by the session tests and the benchmark.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "chats/registry.h"
#include "computer/questions.h"
#include "messages/control_frame.h"
#include "messages/server_msg.h"
#include "push/deliver.h"
#include "session/control.h"
#include "session/host_viewers.h"
#include "session/media.h"
#include "session/services.h"
#include "session/session_task.h"
#include "state/signin_failures.h"
#include "webtransport/cert.h"
#include "webtransport/webtransport.h"

namespace quelt::session::testing {

inline constexpr const char* kOwnerToken = "owner-token-for-tests-0123456789";

class SessionHarness {
 public:
  using MediaFactory = std::function<std::unique_ptr<SessionMedia>(const std::shared_ptr<SessionShared>&)>;

  // `adjust` changes the test services before any session sees them;
  // `address` is where the endpoint listens and viewers connect from.
  // With `runtime` the sessions and the client run on it, as the host's do,
  // in place of `threads` plain threads of the harness's own; it must
  // outlive the harness, and the caller ends its sessions first.
  explicit SessionHarness(SessionTimings timings = {}, unsigned threads = 4, MediaFactory media = {},
                          std::function<void(SessionServices&)> adjust = {}, std::string address = "127.0.0.1",
                          Runtime* runtime = nullptr)
      : address_(std::move(address)),
        ctx_(runtime != nullptr ? &runtime->context() : &io_),
        viewers_(std::make_shared<HostViewers>(
            privacy_default_hooks(),
            [this](std::string title, std::string body) {
              std::lock_guard lock(privacy_mu_);
              told_.push_back(title + ": " + body);
            },
            [this](size_t n) {
              std::lock_guard lock(privacy_mu_);
              privacy_counts_.push_back(n);
            })) {
    // A harness is a new host: wrong tokens of earlier tests in the process
    // must not block its address.
    signin_failures_clear_for_testing();
    auto id = wt::cert_generate({"localhost", "127.0.0.1"}, std::chrono::system_clock::now(),
                                std::chrono::seconds(1'209'600));
    if (!id) std::abort();
    identity_ = *id;
    auto hash = wt::wt_cert_hash(identity_);
    hash_.assign(hash.begin(), hash.end());
    auto services = std::make_shared<SessionServices>();
    services->frames = frames_;
    services->audio = audio_;
    services->owner_token = [] { return std::string(kOwnerToken); };
    services->origin_check = [](std::string_view,
                                const std::optional<std::string_view>& origin) -> std::optional<std::string> {
      if (origin && *origin == "https://evil.test") return std::string("origin not allowed");
      return std::nullopt;
    };
    services->viewers = viewers_;
    services->timings = timings;
    services->media = std::move(media);
    // The devices in the test's push store, none forgotten.
    services->push = std::make_shared<push::PushSender>();
    services->questions = std::make_shared<computer::QuestionBoard>();  // as every host has
    services->chats = std::make_shared<chats::ChatRegistry>();
    if (adjust) adjust(*services);
    services_ = services;
    if (runtime == nullptr) {
      for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    wt::ServerConfig cfg;
    cfg.identity = identity_;
    cfg.listen.address = address_;
    cfg.max_sessions_per_connection = 4;
    auto ep = wt::Endpoint::bind(*ctx_, cfg);
    if (!ep) std::abort();
    endpoint_ = *ep;
    boost::asio::co_spawn(*ctx_, accept_loop(endpoint_, services_), boost::asio::detached);
  }
  ~SessionHarness() {
    endpoint_.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  wt::ClientConfig client(std::string origin = "https://viewer.test") const {
    wt::ClientConfig c;
    c.host = address_;
    c.port = endpoint_.port();
    c.path = "/";
    c.origin = std::move(origin);
    c.cert_hashes = {hash_};
    c.connect_timeout = std::chrono::seconds(30);  // the machine may be busy
    return c;
  }

  template <class T>
  T run(wt::Task<T> task, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto f = boost::asio::co_spawn(*ctx_, std::move(task), boost::asio::use_future);
    if (f.wait_for(timeout) != std::future_status::ready) std::abort();
    return f.get();
  }

  // Waits (polling) until `pred` holds; false when the time ran out.
  template <class P>
  static bool wait_until(P pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  boost::asio::io_context& io() { return *ctx_; }
  // Change before the first session starts.
  SessionServices& services() { return *services_; }
  // The host's viewers: the harness's own unless `adjust` put others in place.
  ViewerList& list() { return services_->viewers->list; }
  Approvals& approvals() { return services_->viewers->approvals; }
  const std::string& address() const { return address_; }
  FrameSender& frames() { return frames_; }
  std::vector<size_t> privacy_counts() {
    std::lock_guard lock(privacy_mu_);
    return privacy_counts_;
  }

 private:
  static wt::Task<void> accept_loop(wt::Endpoint ep, std::shared_ptr<const SessionServices> services) {
    auto& io = static_cast<boost::asio::io_context&>((co_await boost::asio::this_coro::executor).context());
    for (;;) {
      auto in = co_await ep.next();
      if (!in) co_return;
      web_session_spawn(io, std::move(*in), services);
    }
  }

  // Sessions write the connection log and read keys in the configuration
  // folder: a temporary one unless the test chose its own.
  class ConfigDir {
   public:
    ConfigDir() {
      if (std::getenv("QUELT_CONFIG_DIR") != nullptr) return;
      std::string tmpl = (std::filesystem::temp_directory_path() / "quelt-session-XXXXXX").string();
      if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
      made_ = tmpl;
      ::setenv("QUELT_CONFIG_DIR", (made_ / "config").c_str(), 1);
    }
    ~ConfigDir() {
      if (made_.empty()) return;
      ::unsetenv("QUELT_CONFIG_DIR");
      std::error_code ec;
      std::filesystem::remove_all(made_, ec);
    }
    ConfigDir(const ConfigDir&) = delete;
    ConfigDir& operator=(const ConfigDir&) = delete;

   private:
    std::filesystem::path made_;
  };

  ConfigDir config_dir_;
  std::string address_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  boost::asio::io_context* ctx_;  // io_ or the caller's runtime
  wt::Identity identity_;
  std::vector<uint8_t> hash_;
  wt::Endpoint endpoint_;
  std::mutex privacy_mu_;
  std::vector<size_t> privacy_counts_;
  std::vector<std::string> told_;
  std::shared_ptr<HostViewers> viewers_;
  FrameSender frames_ = FrameBroadcast::make(8);
  Broadcast<RawSoundPacket>::Sender audio_ = Broadcast<RawSoundPacket>::make(8);
  std::shared_ptr<SessionServices> services_;
};

// The frame of a hello with this token; `extra` goes inside the object (",\"cursor\":true").
inline std::string hello_json(std::string_view token, std::string_view extra = {}) {
  return std::string(R"({"t":"hello","token":")") + std::string(token) + R"(","device":"test viewer")" +
         std::string(extra) + "}";
}

// Opens the control stream and sends the hello.
inline wt::Task<Result<wt::BidiStream>> open_control(wt::Session& s, std::string_view token,
                                                     std::string_view extra = {}) {
  auto bidi = co_await s.open_bidi();
  if (!bidi) co_return bidi.error();
  const std::string hello = hello_json(token, extra);
  if (auto sent = co_await control_send_text(bidi->send, hello); !sent) co_return sent.error();
  co_return std::move(*bidi);
}

// Ends the session after `limit`, so that a wait for something that never
// comes fails instead of hanging; start it beside the wait.
inline wt::Task<void> close_after(wt::Session s, std::chrono::milliseconds limit) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, limit);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  s.close(0, "waited too long");
}

// A task's result in a form the harness can wait for (a default value first).
template <class T>
struct Got {
  std::optional<T> value;
  std::string error = "not run";
  explicit operator bool() const { return value.has_value(); }
  T& operator*() { return *value; }
  T* operator->() { return &*value; }
  const std::string& message() const { return error; }
};

template <class T>
wt::Task<Got<T>> got(wt::Task<Result<T>> task) {
  auto r = co_await std::move(task);
  Got<T> out;
  if (r) {
    out.value = std::move(*r);
    out.error.clear();
  } else {
    out.error = r.message();
  }
  co_return out;
}

// A viewer of the harness: its session and control stream.
struct Viewer {
  wt::Session session;
  wt::BidiStream control;
};

// Connects with our own client to `path` and sends a hello with the owner's token.
inline wt::Task<Result<Viewer>> join(SessionHarness& h, std::string extra = {}, std::string path = "/") {
  auto config = h.client();
  config.path = std::move(path);
  auto s = co_await wt::connect(h.io(), config);
  if (!s) co_return s.error();
  auto c = co_await open_control(*s, kOwnerToken, extra);
  if (!c) co_return c.error();
  co_return Viewer{*s, *c};
}

inline wt::Task<Result<messages::ServerMsg>> next_msg(wt::BidiStream& c) {
  auto frame = co_await control_read(c.recv);
  if (!frame) co_return frame.error();
  if (std::holds_alternative<EndOfStream>(*frame)) co_return make_error("end of stream");
  co_return messages::server_msg_from_json(std::get<std::string>(*frame));
}

// Messages until one of type T (included).
template <class T>
wt::Task<Result<std::vector<messages::ServerMsg>>> until(wt::BidiStream& c) {
  std::vector<messages::ServerMsg> got;
  for (;;) {
    auto m = co_await next_msg(c);
    if (!m) co_return m.error();
    got.push_back(*m);
    if (std::holds_alternative<T>(*m)) co_return got;
  }
}

inline wt::Task<Result<void>> send(wt::BidiStream& c, std::string json) {
  co_return co_await control_send_text(c.send, json);
}

}  // namespace quelt::session::testing
