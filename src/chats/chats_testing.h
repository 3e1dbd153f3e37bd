// What the chat tests share: a runtime of their own, an outbox that keeps
// what it was given, and a chat with a stand-in run whose input lines the
// test reads.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "chats/fake_claude_testing.h"
#include "chats/requests.h"
#include "chats/run.h"
#include "json/record.h"
#include "testing/run_awaitable.h"

namespace quelt::chats::testing {

class TestRuntime {
 public:
  explicit TestRuntime(int threads = 2) : work_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestRuntime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor ex() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// An outbox that keeps every value as its JSON text ("op" and the fields).
class Collector {
 public:
  ChatOutbox outbox() {
    return {[this](messages::ServerChat v) {
              std::lock_guard lock(mu_);
              if (closed_) return false;
              values_.push_back(json::to_json(v));
              return true;
            },
            [this] {
              std::lock_guard lock(mu_);
              return closed_;
            }};
  }
  std::vector<std::string> values() {
    std::lock_guard lock(mu_);
    return values_;
  }
  std::vector<Json> parsed() {
    std::vector<Json> out;
    for (const auto& v : values()) out.push_back(Json::parse(v));
    return out;
  }
  // The values of one "op", parsed.
  std::vector<Json> of(const std::string& op) {
    std::vector<Json> out;
    for (auto& v : parsed()) {
      if (v["op"] == op) out.push_back(std::move(v));
    }
    return out;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::string> values_;
};

// Closes every chat and waits until the fake's children are gone and their
// tasks have let go of the registry, so that the test may drop it.
inline void chats_clear(ChatRegistry& reg, const FakeClaude& fake) {
  std::map<uint64_t, Chat> closed;
  {
    std::lock_guard lock(reg.mu);
    closed.swap(reg.chats);
  }
  closed.clear();
  for (const auto& call : fake.calls()) {
    const int pgid = call["pgid"];
    FakeClaude::eventually([&] { return !FakeClaude::group_alive(pgid); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace quelt::chats::testing
