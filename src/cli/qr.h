// A text's QR code drawn for the terminal: two module rows per line in half
// blocks, dark modules in the text colour, a quiet zone of four modules.
#pragma once

#include <string>
#include <string_view>

namespace quelt::cli {

// Level M, the smallest version that holds the text; the empty text when
// even version 40 does not. Lines joined by "\n", none after the last.
std::string qr_text(std::string_view text);

}  // namespace quelt::cli
