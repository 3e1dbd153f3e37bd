#include "platform/qr.h"

#include <qrencode.h>

#include <spdlog/spdlog.h>

#include <memory>

#include "base/shared_lib.h"

namespace quelt {

namespace {

constexpr int kQuiet = 2;

// libqrencode, opened with the first code drawn rather than linked: only the
// invite page and a few commands draw one, and the window's start and the
// host's would otherwise load it every time.
#define QUELT_QR_FUNCTIONS(X) \
  X(QRcode_encodeString)      \
  X(QRcode_encodeData)        \
  X(QRcode_free)

struct QrLib {
  QUELT_QR_FUNCTIONS(QUELT_SHARED_LIB_POINTER)
};

const QrLib* qr_lib() {
  static const QrLib* const lib = [] {
    auto opened = shared_lib_load<QrLib>("libqrencode.so.4", [](QrLib& t, auto&& find) {
      QUELT_QR_FUNCTIONS(QUELT_SHARED_LIB_FIND)
      return true;
    });
    if (!opened) spdlog::warn("no QR codes: {}", opened.message());
    return opened ? *opened : nullptr;
  }();
  return lib;
}

struct QrFree {
  void operator()(QRcode* code) const { qr_lib()->QRcode_free(code); }
};

std::unique_ptr<QRcode, QrFree> encode(std::string_view text) {
  const QrLib* lib = qr_lib();
  if (lib == nullptr) return nullptr;
  // The string form lets the generator pick segment modes, but stops at a
  // zero byte; such texts go in as bytes.
  if (text.find('\0') == std::string_view::npos) {
    std::string copy(text);
    return std::unique_ptr<QRcode, QrFree>(lib->QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  }
  return std::unique_ptr<QRcode, QrFree>(lib->QRcode_encodeData(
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
