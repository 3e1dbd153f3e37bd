// Feeds arbitrary bytes to the binary decoders: retransmit requests, input
// records (through the chunked reader) and text joining.
#include <cstddef>
#include <cstdint>

#include "proto/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quelt::ByteView in(data, size);
  if (auto r = quelt::proto_retransmit_request_parse(in)) {
    auto again = quelt::proto_retransmit_request_build(r->stream, r->sequence, r->indices);
    if (quelt::proto_retransmit_request_parse(again)->indices != r->indices) __builtin_trap();
  }
  (void)quelt::proto_fragment_header_read(in);
  (void)quelt::proto_packet_header_read(in);

  quelt::InputRecordReader reader;
  quelt::TextJoinState state;
  size_t half = size / 2;
  for (auto part : {in.first(half), in.subspan(half)}) {
    for (const auto& e : reader.feed(part)) {
      auto rec = quelt::proto_input_encode(e);
      if (!quelt::proto_input_decode(rec)) __builtin_trap();
      if (auto text = quelt::proto_text_join(state, e)) {
        if (text->size() > quelt::kTextMessageMax || !quelt::utf8_valid(*text)) __builtin_trap();
      }
    }
  }
  return 0;
}
