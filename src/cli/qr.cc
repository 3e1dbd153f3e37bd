#include "cli/qr.h"

#include <qrencode.h>

#include <memory>
#include <vector>

namespace quelt::cli {

namespace {

constexpr int kQuiet = 4;

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

std::unique_ptr<QRcode, QrFree> encode(std::string_view text) {
  // The string form lets the generator pick segment modes, but stops at a
  // zero byte; such texts go in as bytes.
  if (text.find('\0') == std::string_view::npos) {
    std::string copy(text);
    return std::unique_ptr<QRcode, QrFree>(QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  }
  return std::unique_ptr<QRcode, QrFree>(QRcode_encodeData(
      static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
}

}  // namespace

std::string qr_text(std::string_view text) {
  auto code = encode(text);
  if (!code) return "";
  const int modules = code->width;
  const int side = modules + 2 * kQuiet;
  auto dark = [&](int row, int col) {
    row -= kQuiet;
    col -= kQuiet;
    if (row < 0 || col < 0 || row >= modules || col >= modules) return false;
    return (code->data[row * modules + col] & 1) != 0;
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
