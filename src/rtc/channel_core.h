// Inside a data channel: what its handles on the runtime and the channel
// set on "quelt-rtc" share. The events, the buffered amount and the wake-up
// for writers cross threads; `rtc` is touched on "quelt-rtc" only.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc/async.h"
#include "rtc/data_channel.h"

namespace quelt::rtc {

class ChannelSet;

// What the channels of one peer hold of received messages not yet taken;
// past kPauseAt reading from SCTP stops until they drop below kResumeAt.
struct ReceiveBudget {
  static constexpr int64_t kPauseAt = 4 * 1024 * 1024;
  static constexpr int64_t kResumeAt = 2 * 1024 * 1024;
  std::atomic<int64_t> held{0};
  std::atomic<bool> paused{false};
};

struct ChannelCore {
  ChannelCore(boost::asio::any_io_executor ex, std::string label, ChannelOptions options, uint16_t stream,
              uint64_t max_send, std::shared_ptr<ReceiveBudget> budget);

  const std::string label;
  const ChannelOptions options;
  // Fixed once the DTLS roles are known (an offerer's early channels move).
  std::atomic<uint16_t> stream;
  const uint64_t max_send;  // the browser's message size limit
  std::shared_ptr<ReceiveBudget> budget;

  std::atomic<uint64_t> buffered{0};
  std::atomic<bool> open{false};
  std::atomic<bool> closed{false};
  Wake writable;

  AsyncQueue<ChannelEvent>::Receiver events;  // one reader at a time
  std::atomic<int64_t> held{0};               // bytes of messages in `events`

  // Posts to the channel set on "quelt-rtc", if the peer still exists.
  std::function<void(std::function<void(ChannelSet&)>)> post;

  // On "quelt-rtc" only.
  struct Rtc {
    AsyncQueue<ChannelEvent>::Sender events;
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> pending;  // (ppid, bytes) SCTP hasn't taken
    bool acked = false;         // our open was acknowledged (or the browser opened it)
    bool local_reset = false;   // we reset our outgoing stream
    bool remote_reset = false;  // the browser reset its outgoing stream
  } rtc;

  // Called on "quelt-rtc" when SCTP took bytes or they were dropped.
  void taken(uint64_t bytes);
};

}  // namespace quelt::rtc
