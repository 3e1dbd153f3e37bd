// Feeds arbitrary bytes to the readers of the sign-in screen's local stream:
// the root helper's reader of what the host sends (it runs as root, so these
// bytes cross a privilege boundary), and the host's reader of frames. Every
// operation read must write back to the bytes it came from, every frame to
// one that reads back the same; nothing may crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "secure/wire.h"

namespace {

struct Source {
  std::span<const uint8_t> data;
  size_t at = 0;
  quelt::SecureReadExact reader() {
    return [this](std::span<uint8_t> out) {
      if (data.size() - at < out.size()) {
        at = data.size();
        return false;
      }
      std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), out.size(), out.begin());
      at += out.size();
      return true;
    };
  }
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelt;
  const std::span<const uint8_t> bytes(data, size);

  // The helper's side: a hello, then operations until the stream ends.
  Source hello{bytes};
  Source ops{bytes};
  if (secure_read_hello(hello.reader()) == SecureHelloCheck::kMatch) ops.at = kSecureHelloSize;
  for (;;) {
    const size_t start = ops.at;
    auto op = secure_read_op(ops.reader());
    if (!op) break;
    const std::vector<uint8_t> again = secure_op_encode(*op);
    check(std::equal(again.begin(), again.end(), bytes.begin() + static_cast<ptrdiff_t>(start),
                     bytes.begin() + static_cast<ptrdiff_t>(ops.at)));
    check(op->len == secure_op_payload_size(static_cast<uint8_t>(op->op)));
    if (op->op == SecureHelperOp::kInput) {
      if (auto event = op->event()) {
        // What a record decodes to writes one record that reads the same.
        const SecureOp once = secure_op_input(*event);
        auto event_again = once.event();
        check(event_again.has_value());
        const SecureOp twice = secure_op_input(*event_again);
        check(std::equal(once.bytes().begin(), once.bytes().end(), twice.bytes().begin(), twice.bytes().end()));
      }
    }
    (void)op->bitrate();
    (void)op->x();
    (void)op->y();
  }

  // The host's side: frames until the stream ends.
  Source frames{bytes};
  while (auto frame = secure_read_frame(frames.reader())) {
    check(frame->display <= kSecureDisplayMax && frame->payload.size() <= kSecureFrameMax);
    const std::vector<uint8_t> encoded = secure_frame_encode(*frame);
    Source back{encoded};
    auto again = secure_read_frame(back.reader());
    check(again && *again == *frame && back.at == encoded.size());
  }
  return 0;
}
