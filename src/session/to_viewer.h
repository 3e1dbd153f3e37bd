// The session's queue of messages for the viewer: any task sends, one task
// (the control stream's writer) receives. Unbounded, as every producer must
// be able to send without waiting.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <deque>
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
  // Ends a waiting recv and refuses later sends.
  void close();
  explicit operator bool() const { return q_ != nullptr; }

 private:
  std::shared_ptr<ToViewerQueue> q_;
};

std::pair<ToViewerSender, ToViewerReceiver> to_viewer_channel(boost::asio::any_io_executor ex);

}  // namespace quelt::session
