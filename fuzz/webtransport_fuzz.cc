// Feeds arbitrary bytes to the HTTP/3 and WebTransport parsers: frame and
// capsule headers, SETTINGS, the close capsule and QPACK field sections.
#include <cstddef>
#include <cstdint>
#include <span>

#include "webtransport/qpack.h"
#include "webtransport/wire.h"

using namespace quelt::wt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  if (auto v = varint_read(in)) {
    std::vector<uint8_t> out;
    varint_append(out, v->value);
    if (varint_read(out)->value != v->value) __builtin_trap();
  }
  if (auto h = tlv_header_read(in)) {
    if (h->header_size > size) __builtin_trap();
  }
  if (auto s = settings_parse(in)) {
    if (settings_parse(settings_payload(*s))->size() != s->size()) __builtin_trap();
  }
  if (auto c = close_capsule_parse(in)) {
    if (c->reason.size() > kMaxCloseReason) __builtin_trap();
    auto whole = close_capsule(c->code, c->reason);
    auto h = tlv_header_read(whole);
    auto back = close_capsule_parse(std::span<const uint8_t>(whole).subspan(h->header_size));
    if (!back || back->code != c->code || back->reason != c->reason) __builtin_trap();
  }
  if (size >= 8) {
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = (x << 8) | data[i];
    const uint32_t code = static_cast<uint32_t>(x);
    if (wt_error_from_h3(wt_error_to_h3(code)) != code) __builtin_trap();
    (void)wt_error_from_h3(x);
  }
  if (auto headers = qpack_decode(in, 16 * 1024)) {
    auto again = qpack_decode(qpack_encode(*headers), 64 * 1024);
    if (!again || *again != *headers) __builtin_trap();
  }
  return 0;
}
