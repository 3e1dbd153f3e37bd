// A WebRTC data channel (RFC 8831): a copyable handle usable from any task.
// Messages come out as events in order; sends are queued on the channel
// and leave as SCTP takes them. The buffered amount counts what is queued
// and not yet taken; beyond kChannelBufferLimit an offer is refused and
// beyond kChannelHardLimit a send is, so a channel never holds more.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rtc/dcep.h"

namespace quelt::rtc {

// Above the bridge's 524,287-byte datagram queue, so its drops are its own.
inline constexpr uint64_t kChannelBufferLimit = 1024 * 1024;
inline constexpr uint64_t kChannelHardLimit = 16 * 1024 * 1024;
inline constexpr uint64_t kChannelLowThreshold = 256 * 1024;

struct ChannelEvent {
  enum class Kind { kOpen, kMessage, kClose, kEnd };
  Kind kind = Kind::kEnd;
  std::vector<uint8_t> data;
  bool text = false;
};

struct ChannelCore;

class DataChannel {
 public:
  DataChannel() = default;
  explicit DataChannel(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {}

  const std::string& label() const;
  const ChannelOptions& options() const;
  uint16_t stream() const;
  uint64_t buffered_amount() const;
  bool is_open() const;

  // The next event; kEnd for ever once the channel is closed and drained.
  // One task at a time reads events.
  boost::asio::awaitable<ChannelEvent> next_event();
  Result<void> send(std::span<const uint8_t> bytes);
  Result<void> send_text(std::string_view text);
  // Sends unless the channel already holds bytes and would then hold more
  // than kChannelBufferLimit.
  bool offer(std::span<const uint8_t> bytes);
  // Waits until the buffered amount is at most kChannelLowThreshold; an
  // error once the channel is closed.
  boost::asio::awaitable<Result<void>> wait_writable();
  void close();

  explicit operator bool() const { return core_ != nullptr; }
  const std::shared_ptr<ChannelCore>& core() const { return core_; }

 private:
  std::shared_ptr<ChannelCore> core_;
};

}  // namespace quelt::rtc
