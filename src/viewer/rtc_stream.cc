// The rendezvous link's channels as the session uses them: a pump per
// channel, byte streams over reliable channels, datagrams over "d".
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "base/task_group.h"
#include "viewer/rtc_link.h"

namespace quelt::viewer::net {

namespace asio = boost::asio;

namespace {

bool reliable(const rtc::DataChannel& c) { return !c.options().max_retransmits && !c.options().max_packet_lifetime_ms; }

RtcTask<void> pump(rtc::DataChannel channel, rtc::AsyncQueue<ChannelReader::Item>::Sender queue,
                   rtc::Latest<bool>::Sender open, std::shared_ptr<ChannelReader::Held> held) {
  const bool waits = reliable(channel);
  for (;;) {
    auto ev = co_await channel.next_event();
    switch (ev.kind) {
      case rtc::ChannelEvent::Kind::kOpen: open.set(true); break;
      case rtc::ChannelEvent::Kind::kMessage:
        if (!ev.text) {
          if (!waits && held->messages.load() >= kReaderHeldMessages) break;
          const auto size = int64_t(ev.data.size());
          held->bytes += size;
          held->messages += 1;
          if (!queue.push({std::move(ev.data), false})) {
            held->bytes -= size;
            held->messages -= 1;
          }
          while (waits && held->bytes.load() > kReaderHeldBytes && !held->reader_gone.load()) {
            co_await held->space.wait();
          }
        } else if (std::string_view(reinterpret_cast<const char*>(ev.data.data()), ev.data.size()) == "end") {
          queue.push({{}, true});
        }
        break;
      case rtc::ChannelEvent::Kind::kClose:
      case rtc::ChannelEvent::Kind::kEnd: queue.push({{}, true}); co_return;
    }
  }
}

}  // namespace

RtcTask<std::shared_ptr<ChannelReader>> rtc_channel_reader(rtc::DataChannel channel, TaskGroup& tasks) {
  auto ex = co_await asio::this_coro::executor;
  auto reader = std::make_shared<ChannelReader>();
  auto [qtx, qrx] = rtc::AsyncQueue<ChannelReader::Item>::make(ex);
  auto [otx, orx] = rtc::Latest<bool>::make(channel.is_open(), ex);
  reader->channel = channel;
  reader->queue = std::move(qrx);
  reader->open = std::move(orx);
  reader->held = std::make_shared<ChannelReader::Held>(ex);
  tasks.spawn_until_end(pump(std::move(channel), std::move(qtx), std::move(otx), reader->held));
  co_return reader;
}

RtcTask<bool> rtc_channel_opened(ChannelReader& reader) {
  if (reader.open.get_seen()) co_return true;
  for (;;) {
    auto v = co_await reader.open.changed();
    if (!v.ok()) co_return reader.open.get();
    if (*v) co_return true;
  }
}

RtcTask<Result<void>> ChannelStream::write(std::span<const uint8_t> bytes) {
  (void)co_await rtc_channel_opened(*reader_);
  while (!bytes.empty()) {
    const auto piece = bytes.first(std::min(bytes.size(), kChannelPiece));
    (void)co_await reader_->channel.wait_writable();
    if (auto sent = reader_->channel.send(piece); !sent.ok()) co_return sent.error();
    bytes = bytes.subspan(piece.size());
  }
  co_return Result<void>{};
}

RtcTask<Result<void>> ChannelStream::finish() {
  (void)co_await rtc_channel_opened(*reader_);
  co_return reader_->channel.send_text("end");
}

RtcTask<Result<size_t>> ChannelStream::read(std::span<uint8_t> out) {
  if (out.empty()) co_return size_t(0);
  while (taken_ == buffer_.size()) {
    if (ended_) co_return size_t(0);
    auto item = co_await reader_->queue.next();
    if (!item || item->end) {
      ended_ = true;
      co_return size_t(0);
    }
    reader_->took(*item);
    buffer_ = std::move(item->bytes);
    taken_ = 0;
  }
  const size_t n = std::min(out.size(), buffer_.size() - taken_);
  std::memcpy(out.data(), buffer_.data() + taken_, n);
  taken_ += n;
  co_return n;
}

RtcTask<Result<void>> ChannelStream::read_exact(std::span<uint8_t> out) {
  while (!out.empty()) {
    auto n = co_await read(out);
    if (!n.ok()) co_return n.error();
    if (*n == 0) co_return make_error("stream ended early");
    out = out.subspan(*n);
  }
  co_return Result<void>{};
}

void RendezvousLink::send_datagram(std::span<const uint8_t> bytes) {
  datagram_out.push(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

RtcTask<Result<ChannelStream>> RendezvousLink::open_stream(std::string label) {
  if (!peer || !tasks) co_return make_error("the connection ended");
  auto creating = peer.create_data_channel(std::move(label), rtc::ChannelOptions{});
  auto made = co_await std::move(creating);
  if (!made.ok()) co_return made.error();
  auto reader = co_await rtc_channel_reader(*made, *tasks);
  co_return ChannelStream(std::move(reader));
}

void RendezvousLink::close() {
  peer.close();
  if (auto s = signals.lock()) s->drop();
}

RtcTask<void> RendezvousLink::close_and_wait(std::chrono::milliseconds limit) {
  close();
  datagram_out = {};
  if (tasks) {
    tasks->end();
    co_await tasks->join();
  }
  peer = {};
  // The peer goes on "quelt-rtc", and its handler's hold on the signals with it.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!signals.expired() && std::chrono::steady_clock::now() < until) {
    timer.expires_after(std::chrono::milliseconds(10));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace quelt::viewer::net
