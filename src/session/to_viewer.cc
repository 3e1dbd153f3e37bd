#include "session/to_viewer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quelt::session {

namespace asio = boost::asio;

class ToViewerQueue {
 public:
  explicit ToViewerQueue(asio::any_io_executor ex) : wake(ex, 1) {}
  std::mutex mu;
  std::deque<messages::ServerMsg> items;
  bool closed = false;  // no more sends
  std::shared_ptr<std::function<void()>> notify;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

bool ToViewerSender::send(messages::ServerMsg msg) const {
  if (!q_) return false;
  std::shared_ptr<std::function<void()>> notify;
  {
    std::lock_guard lock(q_->mu);
    if (q_->closed) return false;
    q_->items.push_back(std::move(msg));
    notify = q_->notify;
  }
  q_->wake.try_send(boost::system::error_code{});
  if (notify) (*notify)();
  return true;
}

bool ToViewerSender::is_closed() const {
  if (!q_) return true;
  std::lock_guard lock(q_->mu);
  return q_->closed;
}

void ToViewerSender::close() const {
  if (!q_) return;
  std::shared_ptr<std::function<void()>> notify;
  {
    std::lock_guard lock(q_->mu);
    q_->closed = true;
    notify = q_->notify;
  }
  q_->wake.try_send(boost::system::error_code{});
  if (notify) (*notify)();
}

bool ToViewerReceiver::finished() const {
  if (!q_) return true;
  std::lock_guard lock(q_->mu);
  return q_->closed && q_->items.empty();
}

void ToViewerReceiver::set_notify(std::function<void()> hook) {
  if (!q_) return;
  std::lock_guard lock(q_->mu);
  q_->notify = std::make_shared<std::function<void()>>(std::move(hook));
}

ToViewerReceiver& ToViewerReceiver::operator=(ToViewerReceiver&& o) noexcept {
  if (this != &o) {
    close();
    q_ = std::move(o.q_);
  }
  return *this;
}

ToViewerReceiver::~ToViewerReceiver() { close(); }

std::optional<messages::ServerMsg> ToViewerReceiver::try_recv() {
  if (!q_) return std::nullopt;
  std::lock_guard lock(q_->mu);
  if (q_->items.empty()) return std::nullopt;
  auto m = std::move(q_->items.front());
  q_->items.pop_front();
  return m;
}

asio::awaitable<std::optional<messages::ServerMsg>> ToViewerReceiver::recv() {
  for (;;) {
    if (!q_) co_return std::nullopt;
    {
      std::lock_guard lock(q_->mu);
      if (!q_->items.empty()) {
        auto m = std::move(q_->items.front());
        q_->items.pop_front();
        co_return m;
      }
      if (q_->closed) co_return std::nullopt;
    }
    auto woke = co_await q_->wake.async_receive(asio::as_tuple(asio::use_awaitable));
    const auto ec = std::get<0>(woke);
    if (ec && ec != asio::experimental::error::channel_closed) co_return std::nullopt;
  }
}

void ToViewerReceiver::close() {
  if (!q_) return;
  std::shared_ptr<std::function<void()>> notify;
  {
    std::lock_guard lock(q_->mu);
    q_->closed = true;
    q_->items.clear();
    notify = std::move(q_->notify);
  }
  q_->wake.try_send(boost::system::error_code{});
  if (notify) (*notify)();
}

std::pair<ToViewerSender, ToViewerReceiver> to_viewer_channel(asio::any_io_executor ex) {
  auto q = std::make_shared<ToViewerQueue>(ex);
  return {ToViewerSender(q), ToViewerReceiver(q)};
}

}  // namespace quelt::session
