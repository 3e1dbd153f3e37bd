#include "platform/qr.h"

#include <qrencode.h>

#include <memory>

namespace quelt {

namespace {

constexpr int kQuiet = 2;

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

std::optional<QrMatrix> qr_matrix(std::string_view text) {
  auto code = encode(text);
  if (!code) return std::nullopt;
  QrMatrix m;
  m.width = code->width;
  m.dark.resize(static_cast<size_t>(m.width) * m.width);
  for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = code->data[i] & 1;
  return m;
}

std::optional<std::string> link_qr_svg(std::string_view address) {
  auto m = qr_matrix(address);
  if (!m) return std::nullopt;
  const std::string side = std::to_string(m->width + 2 * kQuiet);
  std::string path;
  for (int row = 0; row < m->width; ++row) {
    for (int col = 0; col < m->width; ++col) {
      if (!m->at(row, col)) continue;
      path += 'M';
      path += std::to_string(col + kQuiet);
      path += ' ';
      path += std::to_string(row + kQuiet);
      path += "h1v1h-1z";
    }
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
         "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
         "\" fill=\"#fff\"/><path d=\"" + path + "\" fill=\"#000\"/></svg>";
}

}  // namespace quelt
