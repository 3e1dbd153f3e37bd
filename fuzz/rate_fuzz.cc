// Drives one viewer's pacing with arbitrary events: frames sent by the host
// (stored for resends) and the viewer's acknowledgements, resend requests and
// keyframe requests, with the clock moving in between. Whatever the viewer
// sends, the estimator and the store stay within their bounds and resends
// within their budget.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rate/pacer.h"

using namespace quelt::rate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FlowMaskBoard board;
  VideoDemandMap demand;
  VideoPacer pacer(board, 1, demand.link());
  Instant now{};
  uint32_t seq[4] = {0, 0, 0, 0};

  size_t i = 0;
  while (i + 2 <= size) {
    const uint8_t op = data[i], len = data[i + 1];
    i += 2;
    const size_t n = std::min<size_t>(len, size - i);
    std::span<const uint8_t> body(data + i, n);
    i += n;
    switch (op % 6) {
      case 0: {  // the host sends a frame: fragment count and size from the input
        const uint8_t stream = n > 0 ? body[0] % 5 : 0;
        const size_t count = n > 1 ? body[1] % 64 + 1 : 1;
        const size_t bytes = n > 2 ? size_t(body[2]) * 1200 + 21 : 1200;
        std::vector<Datagram> frags(count, Datagram(std::min<size_t>(bytes, 1200), 0));
        for (auto& f : frags) f[1] = uint8_t(stream << 4);
        pacer.before_frame(op & 0x80, 0, now);
        pacer.after_frame(stream, seq[stream % 4], count * frags[0].size(), now);
        pacer.store_frame(stream, seq[stream % 4]++, std::move(frags), now);
        break;
      }
      case 1:
        if (auto ack = ack_parse(body)) pacer.on_ack(*ack, now);
        break;
      case 2: {
        auto a = pacer.on_resend_request(body, op & 0x80, now);
        if (a.kind != ResendAnswer::Kind::kIgnore && a.notice.size() != 8) __builtin_trap();
        uint64_t resent = 0;
        for (const auto& d : a.fragments) {
          if (d.size() < 2 || !(d[1] & kResentFlag)) __builtin_trap();
          resent += d.size();
          pacer.add_sent(d.size());
        }
        if (resent > kRetransmitBudget) __builtin_trap();
        break;
      }
      case 3:
        if (auto k = keyframe_request_parse(body)) (void)pacer.keyframe_request_pass(*k, now);
        break;
      case 4:
        now += std::chrono::milliseconds(n > 0 ? body[0] * 16 : 8);
        pacer.tick_8ms(n > 1 ? body[1] : 20, n > 2 ? body[2] * 100u : 0, !(op & 0x80), now);
        break;
      case 5:
        now += std::chrono::milliseconds(100);
        (void)pacer.tick_100ms(
            !(op & 0x80), [] { return 30'000'000u; }, now);
        break;
    }
    const auto& store = pacer.store();
    if (store.stored_bytes > kRetransmitMaxBytes) __builtin_trap();
    if (store.budget > kRetransmitBudget) __builtin_trap();
    if (pacer.flow().records.size() > kFlowMaxRecords) __builtin_trap();
    if (pacer.flow().rate_samples.size() > 32) __builtin_trap();
  }
  return 0;
}
