// Tests only: a private D-Bus session bus of the test's own, started and
// stopped with the object; while it lives DBUS_SESSION_BUS_ADDRESS (or, for
// a system bus, DBUS_SYSTEM_BUS_ADDRESS) names it.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"

namespace quelt::testing {

class PrivateBus {
 public:
  // `kind` "session" or "system": which variable names it (both buses run
  // with the session bus's open configuration).
  explicit PrivateBus(const char* kind = "session") {
    ProcessCommand c;
    c.program = "dbus-daemon";
    c.args = {"--session", "--nofork", "--print-address=1", "--address=unix:tmpdir=/tmp"};
    auto child = process_start(c, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kNull});
    if (!child) return;
    child_ = std::move(*child);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{child_.out().get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(child_.out().get(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    if (auto nl = line.find('\n'); nl != std::string::npos) address_ = line.substr(0, nl);
    var_ = std::string(kind) == "system" ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
    if (const char* old = ::getenv(var_.c_str())) old_ = old;
    if (address_) ::setenv(var_.c_str(), address_->c_str(), 1);
  }
  ~PrivateBus() {
    child_.kill_and_wait();
    if (var_.empty()) return;
    if (old_) {
      ::setenv(var_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(var_.c_str());
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return address_.has_value(); }
  const std::string& address() const { return *address_; }

 private:
  ChildProcess child_;
  std::optional<std::string> address_;
  std::optional<std::string> old_;
  std::string var_;
};

}  // namespace quelt::testing
