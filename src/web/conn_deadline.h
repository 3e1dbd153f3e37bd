// Inside the web server (server.cc only): a connection's one deadline.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace quelt::web {

// The connection's one deadline, on the connection's strand, over the
// connection's own reads and writes (a handler's time and a streamed body's
// wait for its next piece are paused). The stream's own timeout waits on a
// timer for every read and every write; this timer wakes only when the
// deadline may have passed, and moving the deadline costs a clock read.
// Past it, the socket is closed, which ends whatever waits on it.
class Deadline : public std::enable_shared_from_this<Deadline> {
 public:
  using Clock = std::chrono::steady_clock;
  Deadline(const boost::asio::any_io_executor& ex, boost::asio::ip::tcp::socket& socket)
      : timer_(ex), socket_(&socket) {}

  void after(std::chrono::seconds s) {
    at_ = Clock::now() + s;
    arm_if_needed();
  }
  void pause() {
    saved_ = at_;
    at_ = Clock::time_point::max();
  }
  // The deadline from before the pause.
  void resume() {
    at_ = saved_;
    arm_if_needed();
  }
  // Nothing touches the socket from here on: the connection is over or handed on.
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }
  // Ends the connection at once (on its strand), unless it is over or handed on.
  void end_now() {
    if (stopped_) return;
    boost::system::error_code ec;
    socket_->close(ec);
  }

 private:
  void arm_if_needed() {
    // A wait due sooner wakes first and arms again for a later deadline.
    if (stopped_ || at_ == Clock::time_point::max() || (armed_ && armed_at_ <= at_)) return;
    armed_ = true;
    armed_at_ = at_;
    timer_.expires_at(at_);
    timer_.async_wait([self = shared_from_this(), gen = ++gen_](boost::system::error_code) { self->fired(gen); });
  }
  void fired(unsigned gen) {
    if (gen != gen_ || stopped_) return;  // a later wait took this one's place
    armed_ = false;
    if (at_ == Clock::time_point::max()) return;
    if (Clock::now() < at_) return arm_if_needed();
    boost::system::error_code ec;
    socket_->close(ec);
  }

  boost::asio::steady_timer timer_;
  boost::asio::ip::tcp::socket* socket_;
  Clock::time_point at_ = Clock::time_point::max();
  Clock::time_point saved_ = Clock::time_point::max();
  Clock::time_point armed_at_{};
  bool armed_ = false;
  bool stopped_ = false;
  unsigned gen_ = 0;
};

}  // namespace quelt::web
