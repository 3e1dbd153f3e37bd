// Drives the bridge's control of the datagram road with what the far side
// may send: host datagrams of any shape, the browser's acknowledgements and
// the channel's buffer reports, with ticks and the clock moving in between.
// The budget and the display table stay within their bounds;
// nothing may crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rate/demand.h"
#include "remote/link_control.h"

namespace {

using namespace quelt;

class Channel : public remote::DatagramChannel {
 public:
  uint64_t buffered_amount() const override { return buffered; }
  bool offer(std::span<const uint8_t> bytes) override {
    if (!accept) return false;
    sent += bytes.size();
    return true;
  }
  uint64_t buffered = 0;
  bool accept = true;
  uint64_t sent = 0;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

uint64_t le(std::span<const uint8_t> b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && at + i < b.size(); ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t target = 0;
  rate::VideoDemandMap demand;
  rate::FlowMaskBoard board;
  Channel channel;
  remote::BridgeLinkEnv env;
  env.target_bitrate = [&] { return target; };
  env.net_stats_apply = [](const messages::Report&) {};
  env.send_datagram = [](std::span<const uint8_t>) {};
  env.demand = &demand;
  env.masks = &board;
  env.peer_id = 9;
  env.peer_text = "10.0.0.7";
  env.session_number = 77;
  rate::Instant now = rate::Clock::now();
  remote::BridgeLinkControl control(size > 0 && (data[0] & 1), now, std::move(env));

  size_t i = 1;
  while (i + 2 <= size) {
    const uint8_t op = data[i], len = data[i + 1];
    i += 2;
    const size_t n = std::min<size_t>(len, size - i);
    const std::span<const uint8_t> body(data + i, n);
    i += n;
    remote::DatagramChannel* ch = (op & 0x80) ? nullptr : &channel;
    switch (op % 8) {
      case 0: control.downlink_datagram(body, ch, now); break;
      case 1:
        control.on_frame_ack(static_cast<uint8_t>(le(body, 0, 1)), std::chrono::microseconds(le(body, 1, 3)),
                             static_cast<uint32_t>(le(body, 4, 4)), now);
        break;
      case 2: control.drain_tick(ch, op & 0x40, now); break;
      case 3: control.link_tick(ch, op & 0x40, now); break;
      case 4: channel.buffered = le(body, 0, 4) << (le(body, 4, 1) % 8); break;
      case 5: channel.accept = !channel.accept; break;
      case 6: now += std::chrono::microseconds(le(body, 0, 3)); break;
      case 7: target = static_cast<uint32_t>(le(body, 0, 4)); break;
    }
    const uint64_t budget = control.budget();
    check(budget >= 32'768 && budget <= 262'144);
    for (size_t d = 0; d < 4; ++d) {
      const auto mode = control.display(d).mode;
      check(mode == remote::DisplayMode::kUnset || mode == remote::DisplayMode::kSend ||
            mode == remote::DisplayMode::kDrop);
    }
  }
  control.end();
  return 0;
}
