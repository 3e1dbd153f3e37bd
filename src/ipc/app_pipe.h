// One desktop-app window per configuration folder: a second start of the
// app pokes the first over the app socket (beside the control socket) and
// ends; the first brings its window to the front. A connection alone is the
// message: nothing crosses the socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.h"

namespace quelt::ipc {

// The show requests from the listener to the app, without bound.
struct ShowChannelState {
  std::mutex mu;
  std::condition_variable cv;
  size_t waiting = 0;
  bool receiver_gone = false;
};

class ShowSender {
 public:
  explicit ShowSender(std::shared_ptr<ShowChannelState> s) : s_(std::move(s)) {}
  // False once the app dropped its side; never waits.
  bool send();

 private:
  std::shared_ptr<ShowChannelState> s_;
};

class ShowReceiver {
 public:
  explicit ShowReceiver(std::shared_ptr<ShowChannelState> s) : s_(std::move(s)) {}
  ShowReceiver(ShowReceiver&&) = default;
  ShowReceiver& operator=(ShowReceiver&&) = default;
  ~ShowReceiver();
  // Takes every request made since the last one taken, as one, waiting at
  // most `limit`; false when none came.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<ShowChannelState> s_;
};

// The app itself, given its side of the show-request channel.
using AppBody = std::function<Result<void>(ShowReceiver)>;

// The `app` start: when an app of this folder answers on its socket, that
// app is poked and this start ends at once with success; otherwise this
// process listens (a thread serving the socket for the rest of its life)
// and runs `body`, whose result is the start's.
Result<void> run_app(const AppBody& body);
// The same on a given socket.
Result<void> run_app_at(const std::filesystem::path& socket, const AppBody& body);

}  // namespace quelt::ipc
