#include "rtc/data_channel.h"

#include "rtc/channel_core.h"
#include "rtc/channel_set.h"

namespace quelt::rtc {

namespace {

Result<void> queue(const std::shared_ptr<ChannelCore>& c, uint32_t ppid, std::span<const uint8_t> bytes) {
  if (!c || c->closed) return make_error("the data channel is closed");
  if (bytes.size() > c->max_send) return make_error("the message is larger than the browser takes");
  if (c->buffered.load() + bytes.size() > kChannelHardLimit) return make_error("the data channel's buffer is full");
  c->buffered += bytes.size();
  c->post([c, ppid, data = std::vector<uint8_t>(bytes.begin(), bytes.end())](ChannelSet& s) mutable {
    s.send(c, ppid, std::move(data));
  });
  return {};
}

}  // namespace

const std::string& DataChannel::label() const { return core_->label; }
const ChannelOptions& DataChannel::options() const { return core_->options; }
uint16_t DataChannel::stream() const { return core_->stream; }
uint64_t DataChannel::buffered_amount() const { return core_ ? core_->buffered.load() : 0; }
bool DataChannel::is_open() const { return core_ && core_->open && !core_->closed; }

boost::asio::awaitable<ChannelEvent> DataChannel::next_event() {
  if (!core_) co_return ChannelEvent{};
  auto ev = co_await core_->events.next();
  if (!ev) co_return ChannelEvent{};
  if (ev->kind == ChannelEvent::Kind::kMessage) {
    const int64_t size = int64_t(ev->data.size());
    core_->held -= size;
    const bool reliable = !core_->options.max_retransmits && !core_->options.max_packet_lifetime_ms;
    if (reliable) {
      const int64_t left = core_->budget->held -= size;
      if (core_->budget->paused && left < ReceiveBudget::kResumeAt) {
        core_->post([](ChannelSet& s) { s.resume_reading(); });
      }
    }
  }
  co_return std::move(*ev);
}

Result<void> DataChannel::send(std::span<const uint8_t> bytes) {
  return queue(core_, bytes.empty() ? kPpidBinaryEmpty : kPpidBinary, bytes);
}

Result<void> DataChannel::send_text(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  return queue(core_, text.empty() ? kPpidStringEmpty : kPpidString, std::span<const uint8_t>(p, text.size()));
}

bool DataChannel::offer(std::span<const uint8_t> bytes) {
  if (!core_) return false;
  const uint64_t held = core_->buffered.load();
  if (held > 0 && held + bytes.size() > kChannelBufferLimit) return false;
  return send(bytes).ok();
}

boost::asio::awaitable<Result<void>> DataChannel::wait_writable() {
  if (!core_) co_return make_error("no data channel");
  for (;;) {
    if (core_->closed) co_return make_error("the data channel is closed");
    if (core_->buffered.load() <= kChannelLowThreshold) co_return Result<void>{};
    co_await core_->writable.wait();
  }
}

void DataChannel::close() {
  if (!core_) return;
  auto c = core_;
  c->post([c](ChannelSet& s) { s.close(c); });
}

}  // namespace quelt::rtc
