#include "messages/term.h"

#include <algorithm>

#include "base/base64.h"
#include "json/declare.h"

namespace quelt::messages {

namespace term {

QUELT_JSON_VARIANT(ClientTerm, Open, QUELT_F(cols), QUELT_F(rows), QUELT_F(shell, defaulted));
QUELT_JSON_VARIANT(ClientTerm, Input, QUELT_F(data));
QUELT_JSON_VARIANT(ClientTerm, Resize, QUELT_F(cols), QUELT_F(rows));
QUELT_JSON_UNIT(ClientTerm, Close);
QUELT_JSON_FAMILY(ClientTerm, "op", QUELT_V("open", Open), QUELT_V("input", Input), QUELT_V("resize", Resize),
                  QUELT_V("close", Close));

QUELT_JSON_VARIANT(ServerTerm, Output, QUELT_F(data), QUELT_F(shell, omit | defaulted));
QUELT_JSON_VARIANT(ServerTerm, Exit, QUELT_F(code), QUELT_F(shell, omit | defaulted));
QUELT_JSON_FAMILY(ServerTerm, "op", QUELT_V("output", Output), QUELT_V("exit", Exit));

}  // namespace term

Result<std::string> term_input_bytes(const term::Input& input) {
  auto bytes = base64::decode_canonical(input.data);
  if (!bytes) return make_error(std::string(kTermBadInput));
  return std::move(*bytes);
}

uint16_t term_cells(uint16_t requested) { return std::clamp<uint16_t>(requested, 1, kTermMaxCells); }

std::vector<ServerTerm> term_output_events(std::string_view bytes, uint64_t shell) {
  std::vector<ServerTerm> events;
  events.reserve((bytes.size() + kTermOutputMaxBytes - 1) / kTermOutputMaxBytes);
  for (size_t at = 0; at < bytes.size(); at += kTermOutputMaxBytes) {
    events.emplace_back(term::Output{base64::encode(bytes.substr(at, kTermOutputMaxBytes)), shell});
  }
  return events;
}

}  // namespace quelt::messages
