#include "messages/term.h"

#include <algorithm>

#include "base/base64.h"
#include "json/declare.h"

namespace quelt::messages {

namespace term {

QUELT_JSON_VARIANT(ClientTerm, Open, QF(cols), QF(rows), QF(shell, defaulted));
QUELT_JSON_VARIANT(ClientTerm, Input, QF(data));
QUELT_JSON_VARIANT(ClientTerm, Resize, QF(cols), QF(rows));
QUELT_JSON_UNIT(ClientTerm, Close);
QUELT_JSON_FAMILY(ClientTerm, "op", QV("open", Open), QV("input", Input), QV("resize", Resize),
                  QV("close", Close));

QUELT_JSON_VARIANT(ServerTerm, Output, QF(data), QF(shell, omit | defaulted));
QUELT_JSON_VARIANT(ServerTerm, Exit, QF(code), QF(shell, omit | defaulted));
QUELT_JSON_FAMILY(ServerTerm, "op", QV("output", Output), QV("exit", Exit));

}  // namespace term

Result<std::string> term_input_bytes(const term::Input& input) {
  auto bytes = base64::decode_canonical(input.data);
  if (!bytes) return make_error(std::string(kTermBadInput));
  return std::move(*bytes);
}

uint16_t term_cells(uint16_t requested) {
  return std::clamp<uint16_t>(requested, 1, kTermMaxCells);
}

std::vector<ServerTerm> term_output_events(std::string_view bytes, uint64_t shell) {
  std::vector<ServerTerm> events;
  events.reserve((bytes.size() + kTermOutputMaxBytes - 1) / kTermOutputMaxBytes);
  for (size_t at = 0; at < bytes.size(); at += kTermOutputMaxBytes) {
    events.emplace_back(term::Output{base64::encode(bytes.substr(at, kTermOutputMaxBytes)), shell});
  }
  return events;
}

}  // namespace quelt::messages
