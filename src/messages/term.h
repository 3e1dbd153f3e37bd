// Terminal requests and events, carried inside `term` messages and tagged by
// `op` beside the message's own `t`. The console's bytes travel as standard
// base64 with padding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quelt::messages {

namespace term {

// Start a shell in a new console of cols x rows cells.
struct Open {
  uint16_t cols = 0;
  uint16_t rows = 0;
  uint64_t shell = 0;  // the viewer's number for the shell, echoed in its events; 0: none
  bool operator==(const Open&) const = default;
};

// Bytes for the console's input, as base64 (see term_input_bytes).
struct Input {
  std::string data;
  bool operator==(const Input&) const = default;
};

struct Resize {
  uint16_t cols = 0;
  uint16_t rows = 0;
  bool operator==(const Resize&) const = default;
};

struct Close {
  bool operator==(const Close&) const = default;
};

// One read of the console's output: 1 to 16384 bytes as base64.
struct Output {
  std::string data;
  uint64_t shell = 0;  // left out when 0
  bool operator==(const Output&) const = default;
};

// The shell ended; `code` is its exit code read as signed, none when it
// could not be read.
struct Exit {
  std::optional<int32_t> code;
  uint64_t shell = 0;  // left out when 0
  bool operator==(const Exit&) const = default;
};

QUELT_JSON_DECLARE(Open);
QUELT_JSON_DECLARE(Input);
QUELT_JSON_DECLARE(Resize);
QUELT_JSON_DECLARE(Close);
QUELT_JSON_DECLARE(Output);
QUELT_JSON_DECLARE(Exit);

}  // namespace term

// Viewer to host; `op` may also give the variant's place (0 to 3).
using ClientTerm = std::variant<term::Open, term::Input, term::Resize, term::Close>;
// Host to viewer.
using ServerTerm = std::variant<term::Output, term::Exit>;

namespace term {
QUELT_JSON_DECLARE_FAMILY(ClientTerm);
QUELT_JSON_DECLARE_FAMILY(ServerTerm);
}  // namespace term

// Most console bytes one `output` carries.
inline constexpr size_t kTermOutputMaxBytes = 16384;
// Console sizes are clamped to 1..32767 cells.
inline constexpr uint16_t kTermMaxCells = 32767;

// Answers of the terminal to requests it cannot carry out.
inline constexpr std::string_view kTermNotOpen = "no terminal open";
inline constexpr std::string_view kTermBadInput = "bad terminal input";

// The bytes of an `input`: canonical base64 only, else "bad terminal input".
Result<std::string> term_input_bytes(const term::Input& input);

// A console width or height as requested, clamped to 1..32767.
uint16_t term_cells(uint16_t requested);

// The `output` events for one read of the console: nothing for no bytes,
// else one event per 16384 bytes, in order.
std::vector<ServerTerm> term_output_events(std::string_view bytes, uint64_t shell);

}  // namespace quelt::messages
