#include "base/cookie.h"

#include "base/text.h"

namespace quelt::text {

std::vector<std::string_view> cookie_pieces(std::string_view value) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t semi = value.find(';');
    const std::string_view piece = trim(value.substr(0, semi));
    if (!piece.empty()) out.push_back(piece);
    if (semi == std::string_view::npos) return out;
    value.remove_prefix(semi + 1);
  }
}

bool cookie_piece_named(std::string_view piece, std::string_view name, std::string_view* value) {
  if (piece.size() <= name.size() || piece[name.size()] != '=' || piece.substr(0, name.size()) != name) return false;
  if (value) *value = piece.substr(name.size() + 1);
  return true;
}

}  // namespace quelt::text
