#include "update/version.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quelt::update {

namespace {

// Digits only, without a leading zero ("01" is no number of a version).
std::optional<uint64_t> number(std::string_view piece) {
  if (piece.empty() || piece.size() > 19 || (piece.size() > 1 && piece[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == at) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct Version {
  uint64_t core[3] = {0, 0, 0};
  std::vector<std::string_view> pre;  // none: a release
};

// "MAJOR[.MINOR[.PATCH]][-PRE][+BUILD]"; missing core numbers are 0. Anything
// else (a fourth number, an empty piece, a letter in the core) is no version.
std::optional<Version> parse(std::string_view text) {
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto piece : split(text.substr(plus + 1), '.')) {
      if (!identifier(piece)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (auto piece : v.pre) {
      if (!identifier(piece)) return std::nullopt;
      const bool digits = piece.find_first_not_of("0123456789") == std::string_view::npos;
      if (digits && !number(piece)) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() > 3) return std::nullopt;
  for (size_t i = 0; i < core.size(); ++i) {
    auto n = number(core[i]);
    if (!n) return std::nullopt;
    v.core[i] = *n;
  }
  return v;
}

// Semantic versioning's order of pre-release identifiers: numbers by value
// and below words, words by their bytes, a shorter list first when it
// starts the longer.
int compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto x = number(a[i]), y = number(b[i]);
    if (x && y) {
      if (*x != *y) return *x < *y ? -1 : 1;
    } else if (x || y) {
      return x ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool version_is_newer(std::string_view a, std::string_view b) {
  const auto x = parse(a), y = parse(b);
  if (!x || !y) return false;
  for (int i = 0; i < 3; ++i) {
    if (x->core[i] != y->core[i]) return x->core[i] > y->core[i];
  }
  // A pre-release comes before its release.
  if (x->pre.empty() || y->pre.empty()) return x->pre.empty() && !y->pre.empty();
  return compare_pre(x->pre, y->pre) > 0;
}

}  // namespace quelt::update
