#include "cli/qr.h"

#include "platform/qr.h"

namespace quelt::cli {

namespace {

constexpr int kQuiet = 4;

}  // namespace

std::string qr_text(std::string_view text) {
  auto code = qr_matrix(text);
  if (!code) return "";
  const int modules = code->width;
  const int side = modules + 2 * kQuiet;
  auto dark = [&](int row, int col) {
    row -= kQuiet;
    col -= kQuiet;
    if (row < 0 || col < 0 || row >= modules || col >= modules) return false;
    return code->at(row, col);
  };
  std::string out;
  for (int row = 0; row < side; row += 2) {
    if (row > 0) out += '\n';
    for (int col = 0; col < side; ++col) {
      const bool upper = dark(row, col);
      const bool lower = row + 1 < side && dark(row + 1, col);
      out += upper ? (lower ? "█" : "▀") : (lower ? "▄" : " ");
    }
  }
  return out;
}

}  // namespace quelt::cli
