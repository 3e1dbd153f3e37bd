// The session's queue of messages for the viewer: any task sends, one task
// (the control stream's writer) receives. Unbounded, as every producer must
// be able to send without waiting.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "messages/server_msg.h"

namespace quelt::session {

class ToViewerQueue;

class ToViewerSender {
 public:
  ToViewerSender() = default;
  explicit ToViewerSender(std::shared_ptr<ToViewerQueue> q) : q_(std::move(q)) {}
  // False when the receiving end is gone.
  bool send(messages::ServerMsg msg) const;
  // Closes the queue for every sender: the receiver ends once it has taken
  // what was queued before, and later sends fail. The session's end does it.
  void close() const;
  // True once the queue is closed (or there is none).
  bool is_closed() const;

 private:
  std::shared_ptr<ToViewerQueue> q_;
};

class ToViewerReceiver {
 public:
  ToViewerReceiver() = default;
  explicit ToViewerReceiver(std::shared_ptr<ToViewerQueue> q) : q_(std::move(q)) {}
  ToViewerReceiver(ToViewerReceiver&&) noexcept = default;
  ToViewerReceiver& operator=(ToViewerReceiver&&) noexcept;
  ~ToViewerReceiver();
  // The next message; nothing once the queue is closed and empty.
  boost::asio::awaitable<std::optional<messages::ServerMsg>> recv();
  std::optional<messages::ServerMsg> try_recv();
  // Closed, and everything queued before the close taken.
  bool finished() const;
  // Ends a waiting recv and refuses later sends.
  void close();
  // Runs `hook` after every send and at the close, outside the queue's lock,
  // so one task can wait for this queue and other sources together. The hook
  // must not block; it replaces an earlier one.
  void set_notify(std::function<void()> hook);
  explicit operator bool() const { return q_ != nullptr; }

 private:
  std::shared_ptr<ToViewerQueue> q_;
};

std::pair<ToViewerSender, ToViewerReceiver> to_viewer_channel(boost::asio::any_io_executor ex);

}  // namespace quelt::session
