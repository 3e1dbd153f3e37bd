#include "secure/link.h"

#include <sys/socket.h>

#include "base/thread_name.h"
#include "secure/socket.h"

namespace quelt {

struct SecureLink::Connection {
  explicit Connection(UniqueFd f)
      : fd(std::move(f)), writer([this](std::span<const uint8_t> b) { return fd_write_all(fd.get(), b); }) {}
  UniqueFd fd;
  SecureWriter writer;
};

SecureLink::SecureLink(SecureLinkParts parts) : parts_(std::move(parts)) {}

SecureLink::~SecureLink() {
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (watch_.joinable()) watch_.join();
  if (auto c = current()) drop(c);
  std::vector<Reader> readers;
  {
    std::lock_guard lock(mu_);
    readers.swap(readers_);
  }
  for (auto& r : readers) r.thread.join();
}

void SecureLink::start() {
  watch_ = std::thread([this] {
    set_thread_name("quelt-secure");
    watch();
  });
}

std::shared_ptr<SecureLink::Connection> SecureLink::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

bool SecureLink::connected() const { return current() != nullptr; }

bool SecureLink::route() const { return connected() && parts_.active->load(); }

bool SecureLink::send(const SecureOp& op) {
  auto c = current();
  if (!c) return false;
  if (c->writer.send(op)) return true;
  drop(c);
  return false;
}

bool SecureLink::send_text(std::string_view text) {
  if (text.empty()) return true;
  auto c = current();
  if (!c) return false;
  if (c->writer.send(secure_ops_for_text(text))) return true;
  drop(c);
  return false;
}

void SecureLink::drop(const std::shared_ptr<Connection>& c) {
  {
    std::lock_guard lock(mu_);
    if (current_ == c) {
      current_.reset();
      parts_.active->store(false);
    }
  }
  // Wakes a reader blocked on it; the descriptor closes with the last holder.
  ::shutdown(c->fd.get(), SHUT_RDWR);
}

void SecureLink::warn_once(const std::string& text) {
  std::lock_guard lock(warn_mu_);
  if (text == last_warning_) return;
  last_warning_ = text;
  parts_.warn(text);
}

bool SecureLink::try_connect() {
  bool not_roots = false;
  std::optional<UniqueFd> fd = parts_.connect(&not_roots);
  if (not_roots) warn_once(kSecureNotRootText);
  if (!fd) return false;
  // A helper that refused us closes without a word.
  switch (secure_read_hello([&](std::span<uint8_t> o) { return fd_read_exact(fd->get(), o); })) {
    case SecureHelloCheck::kClosed: return false;
    case SecureHelloCheck::kMismatch: warn_once(kSecureOtherVersionText); return false;
    case SecureHelloCheck::kMatch: break;
  }
  auto c = std::make_shared<Connection>(std::move(*fd));
  std::vector<Reader> finished;
  {
    std::lock_guard lock(mu_);
    current_ = c;
    // A new helper's video is off. The flag may still be set from the last
    // connection (the watch can set it just as a reader drops that one), and
    // then V 1 would never be sent to this one.
    parts_.active->store(false);
    // Readers of earlier connections that ended are joined here, outside the lock.
    for (auto it = readers_.begin(); it != readers_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = readers_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    readers_.push_back({std::thread([this, c, done] {
                          set_thread_name("quelt-secure-rx");
                          reader(c);
                          done->store(true);
                        }),
                        done});
  }
  for (auto& r : finished) r.thread.join();
  parts_.info(kSecureConnectedText);
  return true;
}

void SecureLink::reader(std::shared_ptr<Connection> c) {
  SecureReadExact read = [&](std::span<uint8_t> o) { return fd_read_exact(c->fd.get(), o); };
  while (auto frame = secure_read_frame(read)) {
    if (current() != c) break;
    if (parts_.active->load()) parts_.publish(*frame);
  }
  drop(c);
}

void SecureLink::watch() {
  auto sleep = [&](std::chrono::milliseconds d) {
    std::unique_lock lock(stop_mu_);
    return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
  };
  bool running = true;
  while (running) {
    auto c = current();
    if (!c) {
      running = try_connect() || sleep(parts_.retry);
      continue;
    }
    const bool up = parts_.greeter_up().value_or(false);
    if (up != parts_.active->load()) {
      parts_.active->store(up);
      if (up) {
        parts_.info(kSecureUpText);
        const uint32_t bps = parts_.last_bitrate != nullptr ? parts_.last_bitrate->load() : 0;
        if (send(secure_op_video(true)) && bps != 0) send(secure_op_bitrate(bps));
      } else {
        parts_.info(kSecureGoneText);
        send(secure_op_video(false));
      }
    }
    running = sleep(parts_.poll);
  }
}

}  // namespace quelt
