// A child process that listens on a loopback port it chooses and prints
// that port as its first line (a test's own web server): started by the
// constructor, killed with the object.
#pragma once

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/process.h"

namespace quelt::testing {

class PortChild {
 public:
  explicit PortChild(const ProcessCommand& command) {
    auto started = process_start(command, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kNull});
    if (!started) throw std::runtime_error(started.message());
    child_ = std::move(*started);
    char ch = 0;
    while (::read(child_.out().get(), &ch, 1) == 1 && ch != '\n') port_ += ch;
  }
  ~PortChild() { child_.kill_and_wait(); }
  PortChild(const PortChild&) = delete;
  PortChild& operator=(const PortChild&) = delete;

  // The printed port, as text; empty when the child ended first.
  const std::string& port() const { return port_; }

 private:
  ChildProcess child_;
  std::string port_;
};

}  // namespace quelt::testing
