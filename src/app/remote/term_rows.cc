#include "app/remote/term_rows.h"

#include <utility>

#include "app/remote/term_view.h"

namespace quelt::app::remote {

TermRow term_row_runs(const TermView& view, uint16_t row, TermHsla fg, TermHsla bg) {
  const terminal::VtScreen& screen = view.screen();
  const bool cursor_here = view.open() && screen.cursor_visible() && screen.cursor_row() == row;
  TermRow out;
  uint16_t next_col = 0;
  for (uint16_t c = 0; c < view.cols(); ++c) {
    const auto cell = screen.cell(row, c);
    if (!cell) break;
    if (cell->wide_right) {
      next_col = static_cast<uint16_t>(c + 1);
      continue;
    }
    const size_t begin = out.text.size();
    out.text += cell->text.empty() ? std::string(" ") : cell->text;
    TermHsla color = term_palette_color(cell->fg, fg);
    TermHsla back = term_palette_color(cell->bg, kTermTransparent);
    const bool cursor = cursor_here && screen.cursor_col() == c;
    if (cell->inverse != cursor) {
      if (back.a == 0) back = bg;
      std::swap(color, back);
    }
    TermRun run{begin, out.text.size(), color, cell->bold, std::nullopt};
    if (back.a > 0) run.background = back;
    next_col = static_cast<uint16_t>(c + 1);
    if (!out.runs.empty()) {
      TermRun& last = out.runs.back();
      if (last.color == run.color && last.bold == run.bold && last.background == run.background) {
        last.end = run.end;
        continue;
      }
    }
    out.runs.push_back(run);
    out.columns.push_back(c);
  }
  if (!out.runs.empty()) out.columns.push_back(next_col);
  return out;
}

}  // namespace quelt::app::remote
