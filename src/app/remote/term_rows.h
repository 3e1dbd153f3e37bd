// One row of the terminal view as text and style runs for drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/term_palette.h"

namespace quelt::app::remote {

class TermView;

// Bytes [begin, end) of the row's text in one style.
struct TermRun {
  size_t begin = 0, end = 0;
  TermHsla color;
  bool bold = false;                   // weight 700, else the normal weight
  std::optional<TermHsla> background;  // none: the pane's own shows
  bool operator==(const TermRun&) const = default;
};

struct TermRow {
  std::string text;
  std::vector<TermRun> runs;
  // The grid column each run starts at, then the one after the last run:
  // the drawing puts each run on its own column.
  std::vector<uint16_t> columns;
};

// Row `row` of the grid in use, with `fg` and `bg` for the default
// colours. The cursor shows as an inverted cell while the shell is open
// and the program hasn't hidden it; an inverse cell under it shows
// normally. Adjacent cells of one style share a run; a wide character's
// text comes once.
TermRow term_row_runs(const TermView& view, uint16_t row, TermHsla fg, TermHsla bg);

}  // namespace quelt::app::remote
