#include "update/version.h"

#include <cstdint>
#include <vector>

namespace quelt::update {

namespace {

uint64_t piece_number(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

std::vector<uint64_t> pieces(std::string_view text) {
  std::vector<uint64_t> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-') {
      out.push_back(piece_number(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

bool version_is_newer(std::string_view a, std::string_view b) {
  const auto x = pieces(a), y = pieces(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i] != y[i]) return x[i] > y[i];
  }
  return x.size() > y.size();
}

}  // namespace quelt::update
