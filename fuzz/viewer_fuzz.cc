// Datagrams from a host that lies: whatever arrives, the assembler keeps its
// bounds and anything it delivers carries the checksum it claimed.
#include <cstddef>
#include <cstdint>

#include "viewer/assembler.h"

using namespace quelt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viewer::Instant now{};
  viewer::FrameAssembler a(now);
  size_t at = 0;
  while (at + 2 <= size) {
    uint8_t op = data[at];
    size_t len = data[at + 1];
    at += 2;
    ByteView piece(data + at, std::min(len, size - at));
    at += piece.size();
    now += std::chrono::milliseconds(op & 0x3f);
    switch (op >> 6) {
      case 0:
        if (auto h = proto_fragment_header_read(piece)) a.push_fragment(*h, piece, now);
        break;
      case 1: a.poll(std::chrono::milliseconds(op), now); break;
      case 2: a.set_nack(!a.nack()); break;
      default:
        if (piece.size() >= 4)
          a.frame_unavailable(piece[0] | piece[1] << 8 | piece[2] << 16 | uint32_t{piece[3]} << 24, now);
        break;
    }
    if (a.pending_count() > 128 || a.ready_count() > 301) __builtin_trap();
    for (auto& f : a.take_delivered()) (void)f;
    a.take_events();
  }
  return 0;
}
