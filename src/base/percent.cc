#include "base/percent.h"

#include "base/ascii.h"

namespace quelt::text {

std::string percent_encode_keeping(std::string_view text, std::string_view keep) {
  constexpr const char* kHex = kHexUpper;
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string percent_encode_unreserved(std::string_view text) { return percent_encode_keeping(text, {}); }

}  // namespace quelt::text
