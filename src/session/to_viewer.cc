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
  bool closed = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

bool ToViewerSender::send(messages::ServerMsg msg) const {
  if (!q_) return false;
  {
    std::lock_guard lock(q_->mu);
    if (q_->closed) return false;
    q_->items.push_back(std::move(msg));
  }
  q_->wake.try_send(boost::system::error_code{});
  return true;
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
  {
    std::lock_guard lock(q_->mu);
    q_->closed = true;
    q_->items.clear();
  }
  q_->wake.try_send(boost::system::error_code{});
}

std::pair<ToViewerSender, ToViewerReceiver> to_viewer_channel(asio::any_io_executor ex) {
  auto q = std::make_shared<ToViewerQueue>(ex);
  return {ToViewerSender(q), ToViewerReceiver(q)};
}

}  // namespace quelt::session
