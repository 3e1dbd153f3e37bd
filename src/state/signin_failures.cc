#include "state/signin_failures.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "base/thread_name.h"
#include "base/thread_owner.h"

namespace quelt {

std::string client_addr_key(std::string_view addr) {
  constexpr std::string_view kMapped = "::ffff:";
  if (addr.size() > kMapped.size() && addr.substr(0, kMapped.size()) == kMapped &&
      addr.find('.') != std::string_view::npos) {
    return std::string(addr.substr(kMapped.size()));
  }
  return std::string(addr);
}

bool SigninFailures::blocked(std::string_view addr, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A first failure in the future is not expired.
  std::erase_if(entries_, [&](const auto& kv) { return now > kv.second.first && now - kv.second.first >= kWindow; });
  auto it = entries_.find(client_addr_key(addr));
  return it != entries_.end() && it->second.count >= kLimit;
}

void SigninFailures::note(std::string_view addr, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto [it, inserted] = entries_.try_emplace(client_addr_key(addr));
  if (inserted) it->second.first = now;
  ++it->second.count;
}

void SigninFailures::forget(std::string_view addr) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(client_addr_key(addr)); it != entries_.end()) entries_.erase(it);
}

size_t SigninFailures::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void SigninFailures::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

SigninFailures& signin_failures() {
  static SigninFailures failures;
  return failures;
}

namespace {
std::atomic<int64_t> g_signin_offset_s{0};
SigninFailures::Clock::time_point signin_now() {
  return SigninFailures::Clock::now() + std::chrono::seconds(g_signin_offset_s.load());
}
}  // namespace

bool signin_failures_blocked(std::string_view addr) { return signin_failures().blocked(addr, signin_now()); }
void signin_failure_note(std::string_view addr) { signin_failures().note(addr, signin_now()); }
void signin_failures_advance_for_testing(std::chrono::seconds by) { g_signin_offset_s.fetch_add(by.count()); }

void WrongTokenLog::note(std::string_view addr, Clock::time_point now) {
  auto [it, inserted] = minutes_.try_emplace(client_addr_key(addr));
  if (inserted) it->second.first = now;
  ++it->second.count;
}

std::vector<std::string> WrongTokenLog::take_due(Clock::time_point now) {
  std::vector<std::string> lines;
  std::erase_if(minutes_, [&](const auto& kv) {
    if (now < kv.second.first + kWindow) return false;
    lines.push_back(std::to_string(kv.second.count) + " wrong tokens from " + kv.first + " in the last minute");
    return true;
  });
  return lines;
}

std::optional<WrongTokenLog::Clock::time_point> WrongTokenLog::next_due() const {
  std::optional<Clock::time_point> due;
  for (const auto& [addr, minute] : minutes_) {
    if (!due || minute.first + kWindow < *due) due = minute.first + kWindow;
  }
  return due;
}

namespace {

// Never destroyed: its thread may still run while statics are torn down.
struct LogWriter {
  std::mutex mu;
  std::condition_variable wake;
  WrongTokenLog log;
  bool started = false;
};

LogWriter& log_writer() {
  static auto* writer = new LogWriter();
  return *writer;
}

void write_due(std::unique_lock<std::mutex>& lock, LogWriter& w) {
  std::vector<std::string> lines = w.log.take_due(signin_now());
  lock.unlock();
  for (const auto& line : lines) spdlog::warn("{}", line);
  lock.lock();
}

void log_writer_run(const ThreadStop& stop) {
  LogWriter& w = log_writer();
  std::unique_lock lock(w.mu);
  while (!stop.stopped()) {
    auto due = w.log.next_due();
    if (!due) {
      w.wake.wait(lock);
    } else if (auto now = signin_now(); *due > now) {
      w.wake.wait_for(lock, *due - now);
    } else {
      write_due(lock, w);
    }
  }
}

}  // namespace

namespace {

std::string counted_key(std::string_view addr, std::string_view route) {
  const std::string key = client_addr_key(addr);
  return route.empty() ? key : std::string(route) + " " + key;
}

}  // namespace

bool secret_blocked(std::string_view addr, std::string_view route) {
  return signin_failures_blocked(counted_key(addr, route));
}

SecretCheck secret_check(std::string_view addr, bool right, std::string_view route, bool lifts_block) {
  const std::string key = client_addr_key(addr);
  const std::string counted = counted_key(addr, route);
  const bool blocked = signin_failures_blocked(counted);
  if (right && blocked && lifts_block) signin_failures().forget(counted);
  if (right && (!blocked || lifts_block)) return SecretCheck::kRight;
  if (!blocked) signin_failure_note(counted);
  if (!right) {
    LogWriter& w = log_writer();
    {
      std::lock_guard lock(w.mu);
      w.log.note(key, signin_now());
      if (!w.started) {
        w.started = true;
        // Started once; it writes the failures' log until the host stops.
        host_threads().start("quelt-wrongtok", log_writer_run, [&w] {
          std::lock_guard held(w.mu);
          w.wake.notify_all();
        });
      }
    }
    w.wake.notify_one();
  }
  return blocked ? SecretCheck::kBlocked : SecretCheck::kWrong;
}

void signin_failures_clear_for_testing() {
  signin_failures().clear();
  LogWriter& w = log_writer();
  std::lock_guard lock(w.mu);
  w.log.clear();
}

void wrong_token_log_flush() {
  LogWriter& w = log_writer();
  std::unique_lock lock(w.mu);
  write_due(lock, w);
}

}  // namespace quelt
