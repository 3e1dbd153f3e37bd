// QR codes of links: the module matrix (libqrencode) the app and the
// command line draw, and the one-line SVG image the admin page shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct QrMatrix {
  int width = 0;              // modules per side
  std::vector<uint8_t> dark;  // row by row, 1 for a dark module
  bool at(int row, int col) const { return dark[static_cast<size_t>(row) * width + col] != 0; }
};

// Level M, the smallest version that holds the text; none when even
// version 40 does not.
std::optional<QrMatrix> qr_matrix(std::string_view text);

// The code as SVG with a quiet zone of two modules: one rectangle for the
// background, one path of unit squares for the dark modules. None when the
// address does not fit in a QR code.
std::optional<std::string> link_qr_svg(std::string_view address);

}  // namespace quelt
